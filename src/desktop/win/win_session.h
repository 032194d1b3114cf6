// The desktop session of the Windows build: SendInput, GDI capture and the top-level windows
// of EnumWindows, compiled into the executable with the Windows Runtime recognizer.
#pragma once

#include <cstdint>
#include <memory>

#include "desktop/desktop_api.h"

namespace kavrin::desktop::win {

// Never nullptr: the interactive desktop is always there for a console program.
std::unique_ptr<DesktopSession> open_win_session();

// A pixel coordinate on a screen axis of `extent` pixels as SendInput's absolute coordinate
// (0 to 65535 across the primary screen), rounded up so that the system's own conversion back
// (the value times the extent divided by 65536, rounded down) lands on the very pixel. Pixels
// off the screen are clamped to its edges.
int32_t absolute_input_coordinate(int32_t pixel, int32_t extent);

// The Windows Runtime recognizer (Windows.Media.Ocr), kept for the life of the program.
OcrEngine& winrt_ocr_engine();

}  // namespace kavrin::desktop::win
