/*
 * Filters and escapes text shown on a terminal. Every entry point first replaces invalid UTF-8
 * with U+FFFD and then walks the text by code point. The strip functions drop whatever their
 * predicate refuses and always drop bidi controls. append_visible_text keeps every character but
 * writes controls and other invisible ones as escapes. quoted_head_and_tail uses it to show a long
 * text's start and end with a count of the characters left out.
 */
#include "base/terminal_text.h"

#include <cstdio>

#include "base/utf8.h"

namespace kavrin::base {

namespace {

// Keeps the characters `keep` accepts; invalid UTF-8 is first made valid (U+FFFD).
template <class Keep>
std::string keep_code_points(std::string_view in, Keep keep) {
  std::string valid;
  std::string_view s = in;
  // Makes the text valid first, so next_code_point only ever sees valid UTF-8.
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
    // Copies each kept code point's original bytes rather than re-encoding it. Bidi controls are
    // dropped whatever `keep` says.
    if (keep(cp) && !is_bidi_control(cp)) out.append(s.substr(start, i - start));
  }
  return out;
}

bool is_c1_or_del(char32_t cp) {
  // Compares code points, not bytes, so a UTF-8 lead byte such as 0xC3 never matches the C1 range.
  return cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

// Characters that change how the text around them shows without showing themselves.
bool acts_invisibly(char32_t cp) {
  return cp < 0x20 || is_c1_or_del(cp) || is_bidi_control(cp) || cp == 0x200E || cp == 0x200F ||
         cp == 0x061C || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

bool is_bidi_control(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string strip_terminal_controls(std::string_view in) {
  return keep_code_points(in, [](char32_t cp) {
    // Keeps tab and newline and drops CR, so "a\r\nb" becomes "a\nb".
    if (cp < 0x20) return cp == '\t' || cp == '\n';
    return !is_c1_or_del(cp);
  });
}

std::string strip_terminal_controls_one_line(std::string_view in) {
  // Also drops tab and newline, so the result stays on one line.
  return keep_code_points(in, [](char32_t cp) { return cp >= 0x20 && !is_c1_or_del(cp); });
}

std::string strip_c0_controls(std::string_view in) {
  // Drops only C0 controls other than tab and newline; DEL and C1 stay.
  return keep_code_points(in, [](char32_t cp) { return cp >= 0x20 || cp == '\t' || cp == '\n'; });
}

std::string strip_bidi_controls(std::string_view in) {
  // Accepts every code point, so only the bidi controls removed in keep_code_points go.
  return keep_code_points(in, [](char32_t) { return true; });
}

void append_visible_text(std::string& out, std::string_view text, VisibleForm form) {
  std::string lossy;
  if (!is_valid_utf8(text)) {
    lossy = lossy_utf8(text);
    text = lossy;
  }
  const bool quoted = form == VisibleForm::Quoted;
  if (quoted) out += '"';
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII is copied byte by byte; in Quoted form '"' and '\\' get a backslash first.
    if (c >= 0x20 && c < 0x7F) {
      if (quoted && (c == '"' || c == '\\')) out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (cp == U'\t' && !quoted) {
      out += '\t';
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (acts_invisibly(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  if (quoted) out += '"';
}

std::string quoted_head_and_tail(std::string_view text, size_t head_chars, size_t tail_chars) {
  std::string lossy;
  if (!is_valid_utf8(text)) {
    lossy = lossy_utf8(text);
    text = lossy;
  }
  std::string out;
  // Counts code points, not bytes. With 100 characters, head 10 and tail 5, the output is the
  // quoted first 10, then " ...(85 characters left out)... ", then the quoted last 5. With 15 or
  // fewer, the whole text is quoted once.
  size_t total = char_count(text);
  if (total <= head_chars + tail_chars) {
    append_visible_text(out, text, VisibleForm::Quoted);
    return out;
  }
  append_visible_text(out, take_chars(text, head_chars), VisibleForm::Quoted);
  out += " ...(" + std::to_string(total - head_chars - tail_chars) + " characters left out)... ";
  append_visible_text(out, last_chars(text, tail_chars), VisibleForm::Quoted);
  return out;
}

}  // namespace kavrin::base
