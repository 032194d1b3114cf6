#include "render/text_width.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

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
  if (cluster == "\r\n") return 1;
  size_t i = 0;
  char32_t first = base::next_code_point(cluster, i);
  if (i == cluster.size()) return static_cast<size_t>(char_width(first));
  // An emoji sequence shows as one emoji: ZWJ joins, flags, keycaps, skin tones, and a
  // character made emoji by the presentation selector.
  bool emoji_base = u_hasBinaryProperty(first, UCHAR_EXTENDED_PICTOGRAPHIC) ||
                    u_hasBinaryProperty(first, UCHAR_EMOJI);
  size_t sum = static_cast<size_t>(char_width(first));
  while (i < cluster.size()) {
    char32_t c = base::next_code_point(cluster, i);
    if (emoji_base && (c == 0x200D || c == 0xFE0F || c == 0x20E3 || is_emoji_modifier(c))) return 2;
    if (is_regional_indicator(first) && is_regional_indicator(c)) return 2;
    sum += static_cast<size_t>(char_width(c));
  }
  return sum;
}

icu::BreakIterator* cluster_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) bi.reset();
    return bi;
  }();
  return it.get();
}

}  // namespace

size_t ansi_escape_length(std::string_view s) {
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
    i = esc + ansi_escape_length(s.substr(esc));
  }
  return out;
}

int char_width(char32_t c) {
  if (c < 0x7F) return 1;
  if (c <= 0x9F) return 1;  // DEL and C1 controls
  if (c == 0x200D) return 0;
  int8_t type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return 0;
  int hst = u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE);
  if (hst == U_HST_VOWEL_JAMO || hst == U_HST_TRAILING_JAMO) return 0;
  int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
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
    for (size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == '\r' && text[i + 1] == '\n') --w;
    return w;
  }
  std::string valid;
  if (!base::is_valid_utf8(text)) {
    valid = base::lossy_utf8(text);
    text = valid;
  }
  icu::BreakIterator* bi = cluster_iterator();
  if (!bi) {  // no segmentation data: count characters alone
    size_t w = 0, i = 0;
    while (i < text.size()) w += static_cast<size_t>(char_width(base::next_code_point(text, i)));
    return w;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return text.size();
  bi->setText(ut, status);
  size_t w = 0;
  int32_t start = bi->first();
  for (int32_t end = bi->next(); end != icu::BreakIterator::DONE; start = end, end = bi->next())
    w += cluster_width(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  // The iterator must not keep pointing at this text once it is gone.
  static const icu::UnicodeString kNoText;
  bi->setText(kNoText);
  utext_close(ut);
  return w;
}

size_t display_width(std::string_view text) {
  if (text.find(kEsc) == std::string_view::npos) return plain_width(text);
  return plain_width(strip_ansi_escapes(text));
}

}  // namespace kavrin::render
