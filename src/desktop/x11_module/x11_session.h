// The desktop session over Xlib, XTest and the window manager's EWMH properties.
#pragma once

#include <memory>

#include "desktop/desktop_api.h"

namespace kavrin::desktop::x11 {

// nullptr when no display is named or the server refuses the connection.
std::unique_ptr<DesktopSession> open_x11_session();

}  // namespace kavrin::desktop::x11
