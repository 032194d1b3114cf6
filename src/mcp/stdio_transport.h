// MCP over a child's standard streams: newline-delimited JSON-RPC on stdin/stdout; the
// child's stderr goes to ours. The child leads its own process group, which is killed when
// the transport closes, so nothing it started outlives the connection.
#pragma once

#include <memory>

#include "base/channel.h"
#include "mcp/limits.h"
#include "mcp/stdio_command.h"
#include "mcp/transport.h"
#include "platform/process.h"

namespace kavrin::mcp {

class StdioTransport : public McpTransport {
 public:
  // Starts the child. The error is the system's text (no such file, permission denied).
  static base::Result<std::unique_ptr<StdioTransport>> start(const StdioCommand& command,
                                                             const McpLimits& limits);
  ~StdioTransport() override;

  base::Result<void> send(const base::Json& message,
                          std::chrono::steady_clock::time_point deadline) override;
  bool receive(Inbound& out, std::chrono::milliseconds limit) override;
  void close() override;

  int pid() const;

  struct Shared;

 private:
  StdioTransport() = default;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::ChildProcess> child_;
  base::Receiver<base::Json> inbox_;
  std::chrono::milliseconds exit_grace_{1000};
  std::string closed_reason_;
};

}  // namespace kavrin::mcp
