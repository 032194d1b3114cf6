// MCP over streamable HTTP: every message is POSTed to the endpoint with
// "Accept: application/json, text/event-stream"; an answer comes back as a JSON body or as an
// SSE stream. The session id the server gives is sent back on every later request with the
// agreed protocol version, and the session is ended with DELETE when the transport closes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "mcp/limits.h"
#include "mcp/transport.h"

namespace kavrin::mcp {

class HttpTransport : public McpTransport {
 public:
  // `headers`: checked extra headers (lower-case names), sent with every request.
  static base::Result<std::unique_ptr<McpTransport>> create(
      std::string url, std::map<std::string, std::string> headers, const McpLimits& limits);
};

}  // namespace kavrin::mcp
