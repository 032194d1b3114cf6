// What web_fetch and web_search share: one GET with a 15 s limit for the whole exchange
// (redirects and body included, at most 10 redirects, http and https only, also for redirect
// targets), the proxy taken by the web tools' own rule (net::first_variable_proxy: the first of
// HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy decides, even when empty; no_proxy ignored),
// and the status shown as "404 Not Found".
#pragma once

#include <chrono>
#include <string>

#include "net/http.h"

namespace kavrin::tools {

inline constexpr std::chrono::seconds kWebRequestLimit{15};

// A GET of `url` with those settings; `headers` are sent as given.
net::HttpRequest web_get(std::string url, net::HttpHeaders headers);

// The code and its standard reason phrase, or "<unknown status code>" after the code.
std::string status_text(int status);

}  // namespace kavrin::tools
