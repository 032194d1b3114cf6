/*
 * Measures how many terminal columns text takes. display_width first removes escape sequences,
 * using ansi_escape_length for each ESC it finds, then calls plain_width. plain_width counts pure
 * ASCII by bytes; otherwise it makes the UTF-8 valid, splits it into grapheme clusters and sums
 * cluster_width. If segmentation data is missing, it sums char_width over code points instead.
 */
#include "render/text_width.h"

#include <algorithm>
#include <memory>

#include "base/unicode.h"
#include "base/utf8.h"

namespace kavrin::render {

namespace {

constexpr char kEsc = '\x1b';

bool is_regional_indicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}
bool is_emoji_modifier(char32_t c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}

// Width of one grapheme cluster [begin, end) of valid UTF-8.
size_t cluster_width(std::string_view cluster) {
  // A CRLF pair counts as one column, matching the ASCII path, which subtracts one per pair.
  if (cluster == "\r\n") return 1;
  size_t i = 0;
  char32_t first = base::next_code_point(cluster, i);
  if (i == cluster.size()) return static_cast<size_t>(char_width(first));
  // An emoji sequence shows as one emoji: ZWJ joins, flags, keycaps, skin tones, and a
  // character made emoji by the presentation selector.
  bool emoji_base = base::unicode::is_emoji_base(first);
  size_t sum = static_cast<size_t>(char_width(first));
  while (i < cluster.size()) {
    char32_t c = base::next_code_point(cluster, i);
    // After an emoji base, the first joiner, presentation selector, keycap or skin tone makes the
    // whole cluster 2 instead of a sum of its parts.
    if (emoji_base && (c == 0x200D || c == 0xFE0F || c == 0x20E3 || is_emoji_modifier(c))) return 2;
    // Two regional indicators form a flag, which is counted 2 rather than summed.
    if (is_regional_indicator(first) && is_regional_indicator(c)) return 2;
    sum += static_cast<size_t>(char_width(c));
  }
  return sum;
}

}  // namespace

size_t ansi_escape_length(std::string_view s) {
  // Index 1 is the byte after ESC, so a lone ESC has length 1.
  size_t i = 1;
  if (i >= s.size()) return s.size();
  char kind = s[i];
  if (kind == '[') {
    ++i;
    while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
    return i < s.size() ? i + 1 : s.size();
  }
  if (kind == ']') {
    ++i;
    while (i < s.size() && s[i] != '\x07' && s[i] != kEsc) ++i;
    // BEL ends the OSC in one byte, while an ESC ends it with the byte after; std::min clamps when
    // the ESC is last.
    if (i < s.size()) i += s[i] == '\x07' ? 1 : 2;
    return std::min(i, s.size());
  }
  base::next_code_point(s, i);  // the escape and the one character after it
  return std::min(i, s.size());
}

std::string strip_ansi_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t esc = s.find(kEsc, i);
    if (esc == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, esc - i));
    // An unterminated sequence's length reaches the end of s, so the loop stops.
    i = esc + ansi_escape_length(s.substr(esc));
  }
  return out;
}

int char_width(char32_t c) {
  if (c < 0x7F) return 1;
  if (c <= 0x9F) return 1;  // DEL and C1 controls
  if (c == 0x200D) return 0;
  if (base::unicode::is_zero_width(c)) return 0;
  return base::unicode::is_wide(c) ? 2 : 1;
}

size_t plain_width(std::string_view text) {
  bool ascii = true;
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    size_t w = text.size();
    // In ASCII each byte is one column, except that a CRLF pair counts once.
    for (size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == '\r' && text[i + 1] == '\n') --w;
    return w;
  }
  std::string valid;
  if (!base::is_valid_utf8(text)) {
    valid = base::lossy_utf8(text);
    text = valid;
  }
  size_t w = 0;
  bool segmented = base::unicode::for_each_grapheme(
      text, [&](std::string_view cluster) { w += cluster_width(cluster); });
  if (!segmented) {  // no segmentation data: count characters alone
    size_t i = 0;
    while (i < text.size()) w += static_cast<size_t>(char_width(base::next_code_point(text, i)));
  }
  return w;
}

size_t display_width(std::string_view text) {
  if (text.find(kEsc) == std::string_view::npos) return plain_width(text);
  return plain_width(strip_ansi_escapes(text));
}

}  // namespace kavrin::render
