#include "base/terminal_text.h"

#include "base/utf8.h"

namespace kavrin::base {

namespace {

// Keeps the characters `keep` accepts; invalid UTF-8 is first made valid (U+FFFD).
template <class Keep>
std::string keep_code_points(std::string_view in, Keep keep) {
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
    if (keep(cp)) out.append(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::string strip_terminal_controls(std::string_view in) {
  return keep_code_points(in, [](char32_t cp) {
    if (cp < 0x20) return cp == '\t' || cp == '\n';
    return cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F);
  });
}

std::string strip_terminal_controls_one_line(std::string_view in) {
  return keep_code_points(
      in, [](char32_t cp) { return cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F); });
}

std::string strip_c0_controls(std::string_view in) {
  return keep_code_points(in, [](char32_t cp) { return cp >= 0x20 || cp == '\t' || cp == '\n'; });
}

std::string strip_bidi_controls(std::string_view in) {
  return keep_code_points(in, [](char32_t cp) {
    return !((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069));
  });
}

}  // namespace kavrin::base
