// Text recognition with tesseract, the engine kept loaded between calls.
#pragma once

#include "desktop/desktop_api.h"

namespace kavrin::desktop::ocr {

OcrEngine& tesseract_engine();

}  // namespace kavrin::desktop::ocr
