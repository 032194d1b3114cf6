// MCP over streamable HTTP: every message is POSTed to the endpoint with
// "Accept: application/json, text/event-stream"; an answer comes back as a JSON body or as an
// event stream, read on a thread of its own per request. The session id the server gives is
// sent back on every later request with the agreed protocol version, and the session is
// ended with DELETE when the transport closes. An event stream that ends before the answer,
// after an event id, is resumed with GET and Last-Event-ID once the server's "retry:" time has
// passed (bounded attempts, within the request's deadline). A failed request ends the
// connection.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "mcp/limits.h"
#include "mcp/transport.h"

namespace kavrin::mcp {

class HttpTransport : public McpTransport {
 public:
  // `headers`: checked extra headers (lower-case names), sent with every request. Fails when
  // the HTTP module cannot be loaded or the URL is not http(s).
  static base::Result<std::unique_ptr<McpTransport>> create(
      std::string url, std::map<std::string, std::string> headers, const McpLimits& limits);
};

// Redirects are followed by the transport itself, only within the endpoint's origin, so the
// extra headers (often a bearer token) never go to another host. Exposed for tests.
// The origin "scheme://host[:port]" of an absolute http(s) URL, lower-cased; empty otherwise.
std::string url_origin(std::string_view url);
// `location` (absolute, or a path starting with "/") resolved against `base`; empty when it
// leaves the origin of `base`.
std::string same_origin_redirect(std::string_view base, std::string_view location);

}  // namespace kavrin::mcp
