// The system part of the terminal facts (terminal_os.cpp, a win/ twin); the rules on top of
// them (NO_COLOR, COLUMNS, the fallback width) are the portable part's (terminal.cpp).
#pragma once

#include <optional>

#include "platform/terminal.h"

namespace kavrin::platform {

// Whether escape sequences written to `s` are read as such: it is a terminal (on Windows a
// console whose virtual-terminal processing is on, turned on here when it accepts that).
bool os_escapes_understood(StdStream s);
// Columns of the window behind the standard streams, when one of them is a terminal.
std::optional<int> os_window_columns();

}  // namespace kavrin::platform
