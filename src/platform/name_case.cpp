#include "platform/name_case.h"

#include <string>

#include "base/unicode.h"
#include "base/utf8.h"

namespace kavrin::platform {

namespace {

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The UTF-16 units of valid UTF-8, each character of the basic plane upper-cased; a character
// past it is a surrogate pair, whose units have no case.
std::u16string upper_units(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = base::next_code_point(s, i);
    if (c > 0xFFFF) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      continue;
    }
    char32_t up = base::unicode::simple_upper(c);
    out.push_back(static_cast<char16_t>(up <= 0xFFFF ? up : c));
  }
  return out;
}

}  // namespace

bool windows_names_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (all_ascii(a) && all_ascii(b)) return base::ascii_iequals(a, b);
  // Bytes that spell no character are compared as they are.
  if (!base::is_valid_utf8(a) || !base::is_valid_utf8(b)) return false;
  return upper_units(a) == upper_units(b);
}

}  // namespace kavrin::platform
