// Terminal column widths of text: escape sequences removed, East Asian wide characters and
// emoji counted 2, combining and default-ignorable characters 0, an emoji sequence as one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrin::render {

// The text without its ANSI escape sequences (CSI, OSC ended by BEL or ESC+char, two-character
// escapes); an unterminated sequence drops the rest of the text.
std::string strip_ansi_escapes(std::string_view text);

// Bytes of the escape sequence at the start of `s` (which starts with ESC), as
// strip_ansi_escapes removes it.
size_t ansi_escape_length(std::string_view s);

// Columns of one character on its own: 2 for wide, fullwidth and emoji-presentation
// characters, 0 for combining marks, format and default-ignorable characters, otherwise 1
// (control characters included).
int char_width(char32_t c);

// Columns of the text once its escape sequences are removed, by grapheme cluster.
size_t display_width(std::string_view text);

// Columns of text that holds no escape sequences.
size_t plain_width(std::string_view text);

}  // namespace kavrin::render
