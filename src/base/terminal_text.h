// Cleaning outside text before it reaches a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::base {

// Removes C0 controls except tab and line feed, DEL, and C1 controls (U+0080..U+009F).
// Invalid UTF-8 is decoded lossily first.
std::string strip_terminal_controls(std::string_view s);

}  // namespace kavrin::base
