// The Unicode character data the code needs, behind one interface: ICU serves it on Linux,
// utf8proc on Windows (no ICU build exists for mingw-w64, and wine ships none).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kavrin::base::unicode {

// Full lower-casing of valid UTF-8.
std::string lower(std::string_view valid_utf8);
// The simple (one-to-one) upper-case mapping of one character; itself when it has none.
char32_t simple_upper(char32_t c);

// Character properties.
bool is_alphabetic(char32_t c);
bool is_number(char32_t c);  // general category Nd, Nl or No
// Non-spacing or enclosing mark, format character, default-ignorable, or a Hangul vowel or
// trailing jamo: no column of its own.
bool is_zero_width(char32_t c);
// East Asian Wide or Fullwidth, or emoji presentation by default.
bool is_wide(char32_t c);
// Extended_Pictographic or Emoji: a cluster starting with it may show as one emoji.
bool is_emoji_base(char32_t c);

// Calls `cluster` with each extended grapheme cluster of valid UTF-8, in order. False when no
// segmentation data is available (then nothing was called).
bool for_each_grapheme(std::string_view valid_utf8,
                       const std::function<void(std::string_view)>& cluster);

}  // namespace kavrin::base::unicode
