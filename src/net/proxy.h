// Proxy choice from the environment, resolved before a request reaches the module so that
// the rules are ours (and testable) rather than the library's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin::net {

struct ProxyChoice {
  std::string proxy;     // empty: no proxy
  std::string no_proxy;  // hosts that bypass it (curl NOPROXY syntax), maybe empty
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// For ProxyMode::Environment: by the URL's scheme, "http_proxy"/"HTTP_PROXY" for http,
// "https_proxy"/"HTTPS_PROXY" for https, then "all_proxy"/"ALL_PROXY"; "no_proxy"/"NO_PROXY"
// lists the bypassed hosts. Empty values count as unset.
ProxyChoice proxy_from_environment(std::string_view url, const EnvLookup& env);
ProxyChoice proxy_from_environment(std::string_view url);

// A proxy value without "scheme://" is taken as http://.
std::string normalize_proxy_url(std::string_view value);

// Whether a normalized proxy address can be used: a scheme the client speaks to proxies
// (http, https, socks4, socks4a, socks5, socks5h) and a host.
bool is_usable_proxy_url(std::string_view url);

// The web tools' rule, independent of the request's scheme: the first of HTTPS_PROXY,
// https_proxy, HTTP_PROXY, http_proxy that is set and valid UTF-8 decides, also when its value
// is empty; the trimmed value is the proxy for every request, with no host exceptions
// (no_proxy is not read). An empty or unusable value means no proxy.
std::optional<std::string> first_variable_proxy(const EnvLookup& env);
std::optional<std::string> first_variable_proxy();

}  // namespace kavrin::net
