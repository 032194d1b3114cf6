/*
 * Chooses a proxy from environment variables by one of two rules. proxy_from_environment goes by
 * the URL's scheme, falls back to all_proxy and carries the no_proxy exceptions.
 * first_variable_proxy goes by a fixed order of names. Lookups go through an EnvLookup, and the
 * overloads without one read platform::env_var.
 */
#include "net/proxy.h"

#include "base/utf8.h"
#include "platform/env.h"

namespace kavrin::net {

namespace {
std::optional<std::string> first_set(const EnvLookup& env,
                                     std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto v = env(n);
    // A value of only white space counts as unset, and the value returned is trimmed.
    if (v && !base::trim(*v).empty()) return std::string(base::trim(*v));
  }
  return std::nullopt;
}
}  // namespace

std::string normalize_proxy_url(std::string_view value) {
  std::string v(base::trim(value));
  if (v.empty()) return v;
  if (v.find("://") == std::string::npos) v = "http://" + v;
  return v;
}

ProxyChoice proxy_from_environment(std::string_view url, const EnvLookup& env) {
  ProxyChoice c;
  std::string scheme = base::ascii_lower(url.substr(0, url.find("://")));
  std::optional<std::string> p;
  if (scheme == "https") {
    p = first_set(env, {"https_proxy", "HTTPS_PROXY"});
  } else if (scheme == "http") {
    p = first_set(env, {"http_proxy", "HTTP_PROXY"});
  }
  if (!p) p = first_set(env, {"all_proxy", "ALL_PROXY"});
  if (!p) return c;
  c.proxy = normalize_proxy_url(*p);
  if (auto np = first_set(env, {"no_proxy", "NO_PROXY"})) c.no_proxy = *np;
  return c;
}

bool is_usable_proxy_url(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = base::ascii_lower(url.substr(0, sep));
  bool known = false;
  for (const char* s : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    known = known || scheme == s;
  if (!known) return false;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    host = close == std::string_view::npos ? std::string_view() : host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return false;
  // Space, control bytes and 0x7F are rejected anywhere in the host and port.
  for (unsigned char c : authority)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

std::optional<std::string> first_variable_proxy(const EnvLookup& env) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto v = env(name);
    // Unset or non-UTF-8 variables are skipped. The first one that passes decides, so an empty or
    // unusable value yields no proxy rather than moving on to the next name.
    if (!v || !base::is_valid_utf8(*v)) continue;
    std::string url = normalize_proxy_url(*v);
    if (url.empty() || !is_usable_proxy_url(url)) return std::nullopt;
    return url;
  }
  return std::nullopt;
}

std::optional<std::string> first_variable_proxy() {
  return first_variable_proxy([](std::string_view n) { return platform::env_var(n); });
}

ProxyChoice proxy_from_environment(std::string_view url) {
  return proxy_from_environment(url, [](std::string_view n) { return platform::env_var(n); });
}

}  // namespace kavrin::net
