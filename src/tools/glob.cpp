#include "tools/glob.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"

namespace kavrin::tools {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) out.push_back(base::next_code_point(s, i));
  return out;
}

// Bottom-up table over (pattern position, text position): cell (pi, ti) tells whether
// pattern[pi..] matches text[ti..]. Row pi needs rows pi + 1 and pi + 3 only, so four rows
// are kept. The inner "try every split" loops of "*" and "**/" become running ORs, which is
// what keeps the whole match quadratic instead of exponential.
template <class C>
bool match_table(const C* p, size_t np, const C* t, size_t nt) {
  const size_t width = nt + 1;
  constexpr size_t kInline = 4 * 257;
  std::array<uint8_t, kInline> inline_buf;
  std::vector<uint8_t> heap_buf;
  uint8_t* buf = inline_buf.data();
  if (4 * width > kInline) {
    heap_buf.resize(4 * width);
    buf = heap_buf.data();
  }
  std::memset(buf, 0, 4 * width);
  auto row = [&](size_t pi) { return buf + (pi % 4) * width; };

  for (size_t pi = np + 1; pi-- > 0;) {
    uint8_t* cur = row(pi);
    if (pi == np) {
      for (size_t ti = 0; ti < nt; ++ti) cur[ti] = 0;
      cur[nt] = 1;
      continue;
    }
    const C c = p[pi];
    const bool double_star_slash =
        np - pi >= 3 && c == C('*') && p[pi + 1] == C('*') && p[pi + 2] == C('/');
    if (double_star_slash) {
      // text[ti..] itself, or the part after any "/" at or beyond ti.
      const uint8_t* rest = row(pi + 3);
      uint8_t after_slash = 0;
      for (size_t ti = nt + 1; ti-- > 0;) {
        if (ti < nt && t[ti] == C('/') && rest[ti + 1]) after_slash = 1;
        cur[ti] = rest[ti] | after_slash;
      }
      continue;
    }
    const bool only_double_star = np - pi == 2 && c == C('*') && p[pi + 1] == C('*');
    cur[nt] = only_double_star ? 1 : 0;
    if (c == C('*')) {
      if (pi + 1 < np && p[pi + 1] == C('*')) {
        for (size_t ti = 0; ti < nt; ++ti) cur[ti] = 0;
        continue;
      }
      // The rest of the pattern tried from ti up to and including the first "/" (or the
      // end of the text).
      const uint8_t* rest = row(pi + 1);
      uint8_t seg = rest[nt];
      for (size_t ti = nt; ti-- > 0;) {
        seg = t[ti] == C('/') ? rest[ti] : static_cast<uint8_t>(rest[ti] | seg);
        cur[ti] = seg;
      }
      continue;
    }
    const uint8_t* next = row(pi + 1);
    if (c == C('?')) {
      for (size_t ti = 0; ti < nt; ++ti) cur[ti] = t[ti] != C('/') && next[ti + 1];
    } else {
      for (size_t ti = 0; ti < nt; ++ti) cur[ti] = t[ti] == c && next[ti + 1];
    }
  }
  return row(0)[0] != 0;
}

// Each character of the basic plane upper-cased, as the Windows file system compares names; a
// character past it has no case there.
std::string windows_upper(std::string_view s) {
  if (is_ascii(s)) return base::ascii_upper(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char32_t c = base::next_code_point(s, i);
    const char32_t up = c <= 0xFFFF ? base::unicode::simple_upper(c) : c;
    base::append_utf8(out, up <= 0xFFFF ? up : c);
  }
  return out;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, bool caseless) {
  if (!caseless) return glob_match(pattern, text);
  return glob_match(windows_upper(pattern), windows_upper(text));
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.find_first_of("*?") == std::string_view::npos) return pattern == text;
  // "*.log" and the like, the usual ignore-file lines: one segment ending in a fixed text.
  if (pattern[0] == '*' && pattern.find_first_of("*?/", 1) == std::string_view::npos) {
    std::string_view suffix = pattern.substr(1);
    return !text.empty() && text.find('/') == std::string_view::npos &&
           text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
  }
  // Whatever the wildcards do, the literal text before the first one and after the last one
  // must stand at the two ends of the text; most texts fail here, before any table is built.
  const size_t first_wild = pattern.find_first_of("*?");
  const size_t last_wild = pattern.find_last_of("*?");
  std::string_view head = pattern.substr(0, first_wild);
  std::string_view tail = pattern.substr(last_wild + 1);
  // The "/" of a "**/" belongs to the wildcard, not to the literal tail.
  if (!tail.empty() && tail[0] == '/' && last_wild > 0 && pattern[last_wild] == '*' &&
      pattern[last_wild - 1] == '*') {
    tail.remove_prefix(1);
  }
  if (text.size() < head.size() + tail.size() || text.substr(0, head.size()) != head ||
      text.substr(text.size() - tail.size()) != tail) {
    return false;
  }
  if (is_ascii(pattern) && is_ascii(text))
    return match_table(pattern.data(), pattern.size(), text.data(), text.size());
  std::u32string p = decode(pattern);
  std::u32string t = decode(text);
  return match_table(p.data(), p.size(), t.data(), t.size());
}

}  // namespace kavrin::tools
