// The system part of the terminal facts (terminal_os.cpp, a win/ twin): whether a stream is a
// terminal, its width, and turning a console's escape processing on. The rules built on them
// (NO_COLOR, COLUMNS, the fallbacks) are the portable part's (terminal.cpp).
#pragma once

#include <optional>

#include "platform/terminal.h"

namespace kavrin::platform {

// Columns of the terminal behind `s`; nothing when it is none or tells no width.
std::optional<int> os_stream_columns(StdStream s);
// Whether `s` shows escape sequences as styles (a console turns the processing on here);
// false for a stream that is no terminal.
bool os_styles_shown(StdStream s);

}  // namespace kavrin::platform
