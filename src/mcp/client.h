// An initialised MCP connection to one server, opened for one operation (a listing or a
// call) and closed before that operation returns: nothing is pooled or cached.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/config_record.h"
#include "mcp/limits.h"
#include "mcp/session.h"

namespace kavrin::mcp {

inline constexpr const char* kMcpProtocolVersion = "2025-11-25";
inline constexpr const char* kMcpClientName = "kavrin";
inline constexpr const char* kMcpClientVersion = "0.5.5";

class McpClient {
 public:
  explicit McpClient(std::unique_ptr<McpSession> session) : session_(std::move(session)) {}
  ~McpClient() { close(); }

  // The handshake: initialize, then notifications/initialized.
  base::Result<void> initialize(Clock::time_point deadline, const std::function<bool()>& cancelled);
  // Every tool of every page, in the server's order (the raw tool objects).
  base::Result<std::vector<base::Json>> list_all_tools(Clock::time_point deadline,
                                                       const std::function<bool()>& cancelled);
  // The raw result object of tools/call.
  base::Result<base::Json> call_tool(const std::string& name, base::Json arguments,
                                     Clock::time_point deadline,
                                     const std::function<bool()>& cancelled);
  const std::string& protocol_version() const { return protocol_version_; }
  // Ends the connection and waits for its end (bounded by the limits).
  void close() {
    if (session_) session_->close();
  }

 private:
  std::unique_ptr<McpSession> session_;
  std::string protocol_version_;
};

// Opens and initialises a connection to the server, within `options.limits.connect`.
// Errors carry only the formatted message (see the error texts of each transport).
base::Result<std::unique_ptr<McpClient>> open_mcp_client(const config::McpServerProfile& server,
                                                         const McpOptions& options = {});

}  // namespace kavrin::mcp
