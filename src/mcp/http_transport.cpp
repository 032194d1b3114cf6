#include "mcp/http_transport.h"

namespace kavrin::mcp {

base::Result<std::unique_ptr<McpTransport>> HttpTransport::create(
    std::string url, std::map<std::string, std::string> headers, const McpLimits& limits) {
  return base::Error("HTTP is not available in this build");
}

}  // namespace kavrin::mcp
