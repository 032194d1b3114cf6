#include "desktop/address.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"

namespace kavrin::desktop {

namespace {

bool is_digit_char(char c) {
  return c >= '0' && c <= '9';
}

// The schemes a browser's address bar takes as schemes even before a number ("about:1").
bool is_known_scheme(const std::string& scheme) {
  static constexpr std::string_view kSchemes[] = {"http",
                                                  "https",
                                                  "file",
                                                  "ftp",
                                                  "about",
                                                  "data",
                                                  "blob",
                                                  "ws",
                                                  "wss",
                                                  "mailto",
                                                  "chrome",
                                                  "chrome-extension",
                                                  "chrome-untrusted",
                                                  "devtools",
                                                  "javascript",
                                                  "view-source",
                                                  "filesystem",
                                                  "edge"};
  // These names count as schemes even when digits follow the colon ("about:1").
  return std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes);
}

// The scheme `text` starts with ("name:"), lower-cased; empty when it starts with none.
std::string leading_scheme(std::string_view text) {
  size_t colon = text.find(':');
  // A colon at index 0 or none at all means there is no scheme.
  if (colon == std::string_view::npos || colon == 0) return {};
  // A scheme starts with a letter followed by letters, digits, '+', '-' or '.'. Otherwise, as in
  // "my file:x", the text has none.
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return base::to_lower(text.substr(0, colon));
}

// Whether `rest` (what follows a colon) is a port: digits up to the end or a path, query or
// fragment.
bool starts_with_port(std::string_view rest) {
  size_t n = 0;
  while (n < rest.size() && is_digit_char(rest[n])) ++n;
  // For example, "3000" and "3000/x" are ports, while "3000abc" and an empty rest are not.
  return n > 0 && (n == rest.size() || rest[n] == '/' || rest[n] == '?' || rest[n] == '#');
}

bool is_ipv4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    while (i < host.size() && is_digit_char(host[i]) && i - start < 3)
      value = value * 10 + (host[i++] - '0');
    if (i == start || value > 255) return false;
    ++parts;
    if (i == host.size()) return parts == 4;
    if (host[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// The host of an address without a scheme: after any user part, before the port and path.
std::string host_of(std::string_view address) {
  std::string_view authority = address.substr(0, address.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    return std::string(
        authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return base::to_lower(authority.substr(0, authority.find(':')));
}

bool is_local_host(const std::string& host) {
  return host == "localhost" || host.ends_with(".localhost") || is_ipv4(host) ||
         host.starts_with('[');
}

}  // namespace

std::string address_with_scheme(std::string_view address) {
  std::string_view text = base::trim(address);
  if (text.empty()) return std::string(text);
  std::string scheme = leading_scheme(text);
  // "localhost:3000/x" has the scheme-like "localhost" followed by a port, so it falls through and
  // gets a scheme; "mailto:x" and "foo:bar" stay as they are.
  if (!scheme.empty() &&
      (is_known_scheme(scheme) || !starts_with_port(text.substr(scheme.size() + 1))))
    return std::string(text);
  if (text.starts_with('/')) return "file://" + std::string(text);
  return (is_local_host(host_of(text)) ? "http://" : "https://") + std::string(text);
}

}  // namespace kavrin::desktop
