#include "net/proxy.h"

#include "base/utf8.h"
#include "platform/env.h"

namespace kavrin::net {

namespace {
std::optional<std::string> first_set(const EnvLookup& env,
                                     std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto v = env(n);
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

ProxyChoice proxy_from_environment(std::string_view url) {
  return proxy_from_environment(url, [](std::string_view n) { return platform::env_var(n); });
}

}  // namespace kavrin::net
