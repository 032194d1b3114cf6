// Cleaning outside text before it reaches a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::base {

// Removes C0 controls except tab and line feed, DEL, and C1 controls (U+0080..U+009F).
// Invalid UTF-8 is decoded lossily first.
std::string strip_terminal_controls(std::string_view s);

// The same for one field of a row or one line: tab and line feed go too.
std::string strip_terminal_controls_one_line(std::string_view s);

// Removes C0 controls except tab and line feed (ESC, CR, BEL...), for text written to a file
// that a terminal may show later. Invalid UTF-8 is decoded lossily first.
std::string strip_c0_controls(std::string_view s);

// Removes the Unicode bidirectional embedding, override and isolate controls (U+202A..U+202E,
// U+2066..U+2069), which can make a text show in another order than it reads. Invalid UTF-8 is
// decoded lossily first.
std::string strip_bidi_controls(std::string_view s);

}  // namespace kavrin::base
