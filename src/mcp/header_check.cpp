/*
 * Validates the extra HTTP headers of a server and builds the header map from them.
 * build_extra_headers runs both predicates on each entry, stops at the first entry that fails, and
 * stores each name lower-cased.
 */
#include "mcp/header_check.h"

#include "base/utf8.h"

namespace kavrin::mcp {

namespace {

// Token bytes are ASCII letters, digits and the listed punctuation. Any other byte is rejected,
// including space, colon, separators and every byte from 0x80.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_tchar(c)) return false;
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // Tab, printable ASCII and every byte from 0x80 pass, so UTF-8 text is accepted. CR, LF, NUL,
    // DEL and the other control bytes fail.
    if (c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80) continue;
    return false;
  }
  return true;
}

base::Result<std::map<std::string, std::string>> build_extra_headers(
    const std::map<std::string, std::string>& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers) {
    if (!is_valid_header_name(name))
      return base::Error("无效请求头名 " + name + ": invalid HTTP header name");
    if (!is_valid_header_value(value))
      return base::Error("无效请求头值 " + name + ": failed to parse header value");
    // Input keys iterate in byte order, so "Authorization" is written before "authorization" and
    // the lower-case entry's value is kept.
    out[base::ascii_lower(name)] = value;
  }
  return out;
}

}  // namespace kavrin::mcp
