#include "base/terminal_text.h"

#include "base/utf8.h"

namespace kavrin::base {

std::string strip_terminal_controls(std::string_view in) {
  std::string valid;
  std::string_view s = in;
  if (!is_valid_utf8(in)) {
    valid = lossy_utf8(in);
    s = valid;
  }
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
        ++i;
        continue;
      }
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    if (cp >= 0x80 && cp <= 0x9F) continue;
    out.append(s.substr(start, i - start));
  }
  return out;
}

std::string strip_bidi_controls(std::string_view in) {
  std::string valid;
  std::string_view s = in;
  if (!is_valid_utf8(in)) {
    valid = lossy_utf8(in);
    s = valid;
  }
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) continue;
    out.append(s.substr(start, i - start));
  }
  return out;
}

}  // namespace kavrin::base
