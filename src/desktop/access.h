// How the desktop tools reach the graphical session and the OCR engine. The product's access
// loads the `desktop` module on first use; tests pass their own.
#pragma once

#include <memory>

#include "base/error.h"
#include "desktop/desktop_api.h"

namespace kavrin::desktop {

class DesktopAccess {
 public:
  virtual ~DesktopAccess() = default;
  // A session for one call; nullptr when there is no graphical session. An error when the
  // module cannot be loaded.
  virtual base::Result<std::unique_ptr<DesktopSession>> open_session() = 0;
  // Recognises an image; the error texts are the ones the screenshot result quotes.
  virtual base::Result<OcrReading> recognize(const RgbImage& image) = 0;
};

// The access through the `desktop` module (loaded once, on the first call that needs it).
DesktopAccess& module_desktop_access();

}  // namespace kavrin::desktop
