/*
 * utf8proc implementation of the same interface: each function reads utf8proc's per-code-point
 * data, some with additions of their own (dotted capital I, keycap and flag characters), and
 * grapheme segmentation applies utf8proc's stateful break test between each pair of neighbouring
 * code points.
 */
#include "base/unicode.h"

#include <utf8proc.h>

namespace kavrin::base::unicode {

namespace {

const utf8proc_property_t* props(char32_t c) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
}

}  // namespace

std::string lower(std::string_view valid) {
  std::string out;
  out.reserve(valid.size());
  utf8proc_ssize_t i = 0, n = static_cast<utf8proc_ssize_t>(valid.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
  while (i < n) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t used = utf8proc_iterate(p + i, n - i, &c);
    if (used <= 0) {
      // A byte utf8proc cannot decode is copied through unchanged.
      out.push_back(valid[static_cast<size_t>(i++)]);
      continue;
    }
    i += used;
    // Capital I with dot above lowers to "i" and a combining dot, as in the root locale.
    if (c == 0x130) {
      out.append("i\xCC\x87");
      continue;
    }
    utf8proc_uint8_t buf[4];
    // utf8proc_tolower maps one code point to one, so U+0130 above is the only case here that
    // grows.
    utf8proc_ssize_t len = utf8proc_encode_char(utf8proc_tolower(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

char32_t simple_upper(char32_t c) {
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

bool is_alphabetic(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  // Letters from Lu through Lo, plus Nl and Mc.
  return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
         cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_MC;
}

bool is_number(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

bool is_zero_width(char32_t c) {
  const auto* p = props(c);
  if (p->category == UTF8PROC_CATEGORY_MN || p->category == UTF8PROC_CATEGORY_ME ||
      p->category == UTF8PROC_CATEGORY_CF || p->ignorable)
    return true;
  return p->boundclass == UTF8PROC_BOUNDCLASS_V || p->boundclass == UTF8PROC_BOUNDCLASS_T;
}

bool is_wide(char32_t c) {
  // utf8proc's width is 2 for East Asian Wide and Fullwidth and for emoji presentation.
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c)) == 2;
}

bool is_emoji_base(char32_t c) {
  // Regional indicators and the keycap bases '#', '*' and the digits are added, as they start flag
  // and keycap sequences.
  return props(c)->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
         (c >= 0x1F1E6 && c <= 0x1F1FF) || c == '#' || c == '*' || (c >= '0' && c <= '9');
}

bool for_each_grapheme(std::string_view text,
                       const std::function<void(std::string_view)>& cluster) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t n = static_cast<utf8proc_ssize_t>(text.size()), i = 0, start = 0;
  utf8proc_int32_t prev = -1, state = 0;
  while (i < n) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t used = utf8proc_iterate(p + i, n - i, &c);
    // An undecodable byte counts as one U+FFFD, so the walk always advances.
    if (used <= 0) used = 1, c = 0xFFFD;
    // The state carries across calls for rules that span more than two code points, such as
    // regional indicator pairs.
    if (prev >= 0 && utf8proc_grapheme_break_stateful(prev, c, &state)) {
      cluster(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      start = i;
    }
    prev = c;
    i += used;
  }
  // No break follows the last cluster, so it is flushed here; empty text calls nothing, and the
  // result is always true.
  if (start < n) cluster(text.substr(static_cast<size_t>(start)));
  return true;
}

}  // namespace kavrin::base::unicode
