/*
 * ICU implementation of the character data interface: lower-casing goes from UTF-8 to UTF-16,
 * through u_strToLower and back, each property test asks ICU about one code point, and grapheme
 * segmentation runs a per-thread character break iterator over the UTF-8 text in place.
 */
#include "base/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utypes.h>

#include <memory>
#include <vector>

namespace kavrin::base::unicode {

namespace {

// One per thread because a BreakIterator holds its current text and position; null when ICU cannot
// create it, which for_each_grapheme reports as false.
icu::BreakIterator* grapheme_iterator() {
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

std::string lower(std::string_view valid) {
  UErrorCode ec = U_ZERO_ERROR;
  int32_t ulen = 0;
  // This preflight has no buffer: it only measures the UTF-16 length and leaves an overflow code
  // in ec, hence the reset before the real conversion.
  u_strFromUTF8(nullptr, 0, &ulen, valid.data(), static_cast<int32_t>(valid.size()), &ec);
  ec = U_ZERO_ERROR;
  std::vector<UChar> in(static_cast<size_t>(ulen) + 1);
  u_strFromUTF8(in.data(), ulen + 1, &ulen, valid.data(), static_cast<int32_t>(valid.size()), &ec);
  if (U_FAILURE(ec)) return std::string(valid);
  // Extra room for mappings that expand; if it is still short, ICU returns the needed length and
  // the call is repeated with exactly that much.
  std::vector<UChar> out(static_cast<size_t>(ulen) * 2 + 8);
  ec = U_ZERO_ERROR;
  // The empty locale string selects root rules, so the result does not depend on the process
  // locale.
  int32_t olen =
      u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(), ulen, "", &ec);
  if (ec == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(olen) + 1);
    ec = U_ZERO_ERROR;
    olen = u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(), ulen, "", &ec);
  }
  if (U_FAILURE(ec)) return std::string(valid);
  // At most three UTF-8 bytes per UTF-16 unit, since a surrogate pair is two units and four bytes.
  std::string result(static_cast<size_t>(olen) * 3 + 4, '\0');
  int32_t rlen = 0;
  ec = U_ZERO_ERROR;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &rlen, out.data(), olen, &ec);
  if (U_FAILURE(ec)) return std::string(valid);
  result.resize(static_cast<size_t>(rlen));
  return result;
}

char32_t simple_upper(char32_t c) {
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_number(char32_t c) {
  auto cat = u_charType(static_cast<UChar32>(c));
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

bool is_zero_width(char32_t c) {
  int8_t type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return true;
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  int hst = u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE);
  // Hangul vowel and trailing jamo join a leading jamo into one syllable column.
  return hst == U_HST_VOWEL_JAMO || hst == U_HST_TRAILING_JAMO;
}

bool is_wide(char32_t c) {
  int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return true;
  return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
}

bool is_emoji_base(char32_t c) {
  return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) || u_hasBinaryProperty(c, UCHAR_EMOJI);
}

bool for_each_grapheme(std::string_view text,
                       const std::function<void(std::string_view)>& cluster) {
  icu::BreakIterator* bi = grapheme_iterator();
  if (!bi) return false;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  bi->setText(ut, status);
  // A UText over UTF-8 reports native indexes, so the break offsets are byte offsets into `text`.
  int32_t start = bi->first();
  for (int32_t end = bi->next(); end != icu::BreakIterator::DONE; start = end, end = bi->next())
    cluster(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  // The iterator must not keep pointing at this text once it is gone.
  static const icu::UnicodeString kNoText;
  bi->setText(kNoText);
  utext_close(ut);
  return true;
}

}  // namespace kavrin::base::unicode
