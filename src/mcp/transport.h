// One message pipe to an MCP server. The session above it frames nothing itself: a transport
// carries whole JSON-RPC messages both ways and reports when the server side is gone.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace kavrin::mcp {

struct Inbound {
  enum class Kind { Message, Closed } kind = Kind::Message;
  base::Json message;
  std::string reason;  // Closed: why, for the error text
};

class McpTransport {
 public:
  virtual ~McpTransport() = default;
  // Sends one message; waits at most until `deadline` for the transport to take it.
  virtual base::Result<void> send(const base::Json& message,
                                  std::chrono::steady_clock::time_point deadline) = 0;
  // The next message or the end of the connection; false when `limit` passed first. Once
  // closed, every later call reports Closed again.
  virtual bool receive(Inbound& out, std::chrono::milliseconds limit) = 0;
  // The protocol version agreed by the handshake (HTTP sends it as a header).
  virtual void set_protocol_version(const std::string& version) {}
  // Ends the connection and everything it started; returns when that is done (bounded).
  virtual void close() = 0;
};

}  // namespace kavrin::mcp
