// A JSON-RPC client session over one transport: requests matched to their answers, server
// requests answered (ping with {}, anything else with "method not found"), notifications
// ignored. One request is in flight at a time; every wait has a deadline and honours the
// cancellation check.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "mcp/transport.h"

namespace kavrin::mcp {

using Clock = std::chrono::steady_clock;

class McpSession {
 public:
  explicit McpSession(std::unique_ptr<McpTransport> transport);
  ~McpSession();
  McpSession(const McpSession&) = delete;
  McpSession& operator=(const McpSession&) = delete;

  // The "result" of the answer, or an error: "MCP error {code}: {message}" for an error
  // answer, a timeout, a cancellation or the end of the connection.
  base::Result<base::Json> request(const std::string& method, base::Json params,
                                   Clock::time_point deadline,
                                   const std::function<bool()>& cancelled);
  base::Result<void> notify(const std::string& method, base::Json params,
                            Clock::time_point deadline);

  McpTransport& transport() { return *transport_; }
  // Ends the connection (idempotent).
  void close();

 private:
  void answer_server_request(const base::Json& msg, Clock::time_point deadline);

  std::unique_ptr<McpTransport> transport_;
  int64_t next_id_ = 0;
  bool closed_ = false;
};

}  // namespace kavrin::mcp
