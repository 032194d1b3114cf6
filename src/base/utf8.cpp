/*
 * UTF-8 work built on one decoder step, valid_seq_len, which checks the sequence at a position
 * against the well-formed byte ranges; validation, lossy repair, decoding and the
 * head-of-character test all call it. Trimming, counting, cutting and splitting walk code points
 * with next_code_point, and to_lower hands non-ASCII text to the unicode layer only after lossy
 * repair.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavrin::base {

namespace {

// Length of the valid sequence starting at s[i], or 0 when invalid (then `bad` holds the
// length of the maximal invalid subpart, at least 1).
size_t valid_seq_len(std::string_view s, size_t i, size_t& bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  bad = 1;
  if (c < 0x80) return 1;
  size_t len;
  // Only the second byte has narrower bounds: E0 needs A0..BF and F0 needs 90..BF to refuse
  // overlong forms, ED stops at 9F to refuse surrogates, and F4 stops at 8F to stay within
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Lead bytes 80..C1 and F5..FF start nothing valid, and the bad length stays 1.
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= n) {
      // A sequence cut off by the end of input reports the bytes it had: E2 82 at the end gives
      // bad 2.
      bad = k;
      return 0;
    }
    unsigned char b = p[i + k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0, bad;
  while (i < s.size()) {
    // Sixteen ASCII bytes at a time where SSE2 is there, then eight: logs and tool output are
    // mostly that.
#if defined(__SSE2__)
    while (i + 16 <= s.size() &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i))) == 0)
      i += 16;
#endif
    uint64_t word;
    while (i + 8 <= s.size()) {
      std::memcpy(&word, s.data() + i, 8);
      // memcpy avoids an unaligned load; any high bit in the word means a non-ASCII byte lies
      // within it, and the byte-wise path takes over.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t l = valid_seq_len(s, i, bad);
    if (l == 0) return false;
    i += l;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0, bad;
  while (i < s.size()) {
    size_t l = valid_seq_len(s, i, bad);
    if (l == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping the whole maximal subpart turns E2 82 41 into one replacement character followed
      // by the 41, not two replacements.
      i += bad;
    } else {
      out.append(s.substr(i, l));
      i += l;
    }
  }
  return out;
}

char32_t next_code_point(std::string_view s, size_t& i) {
  size_t bad;
  size_t l = valid_seq_len(s, i, bad);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (l == 0) {
    // Unlike lossy_utf8 this advances a single byte, so each byte of a bad run yields its own
    // U+FFFD.
    i += 1;
    return 0xFFFD;
  }
  char32_t cp;
  switch (l) {
    case 1:
      cp = p[0];
      break;
    case 2:
      // "é" is C3 A9: (0x03 << 6) | 0x29 = 0xE9.
      cp = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      break;
    case 3:
      cp = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      break;
    default:
      cp = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  i += l;
  return cp;
}

bool is_char_head(std::string_view s) {
  // Four or more bytes are either a whole character or not a valid head.
  if (s.empty() || s.size() >= 4) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0xC2 || c > 0xF4) return false;
  // Cut short at the end rather than broken by a byte: the maximal subpart is all of `s`.
  size_t bad = 0;
  // "F0 9F" is a head: both bytes pass and the input ends with bad 2; "E2 41" fails at the second
  // byte with bad 1.
  return valid_seq_len(s, 0, bad) == 0 && bad == s.size();
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Surrogates have no UTF-8 form, so they become U+FFFD, as values above U+10FFFF do.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += "\xEF\xBF\xBD";
  }
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    char32_t c = next_code_point(s, j);
    if (!is_unicode_white_space(c)) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    // Backs up over at most three continuation bytes to where the last character could begin.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    size_t j = start;
    char32_t c = next_code_point(s, j);
    // If decoding from there does not end exactly at `end`, the tail is not one valid character
    // and trimming stops.
    if (j != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}
bool is_blank(std::string_view s) {
  return trim(s).empty();
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes; on invalid input a stray continuation byte
  // adds nothing.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view take_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    next_code_point(s, i);
    ++count;
  }
  return s.substr(0, i);
}

std::string_view last_chars(std::string_view s, size_t n) {
  size_t total = char_count(s);
  if (total <= n) return s;
  // Counts first, then skips total - n characters from the front: 5 characters with n = 2 skip 3.
  size_t skip = total - n, i = 0, count = 0;
  while (i < s.size() && count < skip) {
    next_code_point(s, i);
    ++count;
  }
  return s.substr(i);
}

size_t floor_char_boundary(std::string_view s, size_t i) {
  // Past the end clamps to the size; the walk back stops at 0 even on a continuation byte, so text
  // starting mid-character floors to 0.
  if (i >= s.size()) return s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

size_t ceil_char_boundary(std::string_view s, size_t i) {
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i < s.size() ? i : s.size();
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  // Pure ASCII never reaches the unicode layer; a single byte of 0x80 or above sends the whole
  // text through lossy repair and full lower-casing.
  if (ascii) return ascii_lower(s);
  return unicode::lower(lossy_utf8(s));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with(std::string_view s, std::string_view p) {
  // substr clamps to the size of `s`, so a longer prefix compares unequal without a length check.
  return s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    if (is_unicode_white_space(next_code_point(s, i))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      // Copies the character's bytes from `s`, so an invalid byte enters the word unchanged rather
      // than as U+FFFD.
      word.append(s.substr(start, i - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace kavrin::base
