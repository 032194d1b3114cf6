// UTF-8 and Unicode helpers: validation, lossy decoding, White_Space trimming, scalar-value
// counts and cuts, and lower-casing (full Unicode and ASCII kept apart on purpose).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::base {

bool is_valid_utf8(std::string_view s);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view s);

// Decodes the scalar value at byte `i` of valid UTF-8 and advances `i`. On an invalid byte
// returns U+FFFD and advances by one.
char32_t next_code_point(std::string_view s, size_t& i);
// Whether `s` is the head of one valid character whose last bytes are still to come: a lead
// byte followed only by continuation bytes it allows, fewer than it needs.
bool is_char_head(std::string_view s);
void append_utf8(std::string& out, char32_t cp);

bool is_unicode_white_space(char32_t cp);
std::string_view trim(std::string_view s);  // Unicode White_Space at both ends
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);  // empty after trim
// The words between runs of Unicode White_Space; quote marks are ordinary characters.
std::vector<std::string> split_white_space(std::string_view s);

// Number of Unicode scalar values in valid UTF-8.
size_t char_count(std::string_view s);
// The first `n` scalar values (the whole text when shorter).
std::string_view take_chars(std::string_view s, size_t n);
// The last `n` scalar values.
std::string_view last_chars(std::string_view s, size_t n);
// Largest index <= i that starts a character (or equals s.size()).
size_t floor_char_boundary(std::string_view s, size_t i);
// Smallest index >= i that starts a character (or equals s.size()).
size_t ceil_char_boundary(std::string_view s, size_t i);

// Full Unicode lower case, locale-independent.
std::string to_lower(std::string_view s);
// Only A-Z changed.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace kavrin::base
