/*
 * Formats text for the file tools' output, counting and cutting in characters through base's UTF-8
 * helpers. Both number_lines and count_lines split with base::for_each_line, so they agree on what
 * a line is.
 */
#include "tools/file_text.h"

#include <cstdio>

#include "base/text.h"
#include "base/utf8.h"

namespace kavrin::tools {

using base::for_each_line;

std::string number_lines(std::string_view text) {
  std::string out;
  // This is only a size estimate for the number prefixes; output does not depend on it.
  out.reserve(text.size() + text.size() / 8 + 16);
  size_t n = 0;
  for_each_line(text, [&](std::string_view line) {
    if (n > 0) out += '\n';
    char num[32];
    std::snprintf(num, sizeof num, "%6zu\t", ++n);
    out += num;
    out += line;
  });
  return out;
}

size_t count_lines(std::string_view text) {
  size_t n = 0;
  for_each_line(text, [&](std::string_view) { ++n; });
  return n;
}

std::string truncate_chars(std::string_view text, size_t max) {
  std::string_view head = base::take_chars(text, max);
  // When the cut keeps every byte, the text fits and gets no ellipsis.
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "…";
}

std::string preview_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += c;
    }
  }
  // The cut comes after escaping, so each newline uses two of the 40 characters.
  return truncate_chars(escaped, 40);
}

std::string edit_change_summary(std::string_view old_text, std::string_view new_text) {
  std::string a = preview_text(old_text);
  std::string b = preview_text(new_text);
  // Previews are compared, not the texts. Two texts that differ only past the 40th character are
  // reported as "no visible change".
  if (a == b) return "replaced \"" + a + "\" (no visible change)";
  if (old_text.empty()) return "inserted \"" + b + "\"";
  if (new_text.empty()) return "deleted \"" + a + "\"";
  // Skip the characters both texts share at their start.
  size_t i = 0, j = 0;
  while (i < old_text.size() && j < new_text.size()) {
    size_t ni = i, nj = j;
    char32_t x = base::next_code_point(old_text, ni);
    char32_t y = base::next_code_point(new_text, nj);
    // The skip stops at the first code point that differs in value or encoded length, so i and j
    // stay on matching boundaries. "hello world" to "hello there" gives "world" → "there".
    if (x != y || ni - i != nj - j) break;
    i = ni;
    j = nj;
  }
  std::string_view old_piece = base::take_chars(old_text.substr(i), 20);
  std::string_view new_piece = base::take_chars(new_text.substr(j), 20);
  return "\"" + std::string(old_piece) + "\" → \"" + std::string(new_piece) + "\"";
}

}  // namespace kavrin::tools
