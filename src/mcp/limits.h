// Time limits of the MCP client. Every wait on a server is bounded: a slow or broken server
// must never hang the start of a session or a turn.
#pragma once

#include <chrono>
#include <functional>

namespace kavrin::mcp {

struct McpLimits {
  // Starting the server (or the first HTTP exchange) and the initialize handshake.
  std::chrono::milliseconds connect{30000};
  // A whole listing, every page.
  std::chrono::milliseconds list{30000};
  // One tools/call.
  std::chrono::milliseconds call{300000};
  // After stdin is closed, how long a stdio server may take to exit before its group is killed
  // (SIGTERM half-way).
  std::chrono::milliseconds exit_grace{1000};
  // Each HTTP request that ends a connection (the session DELETE).
  std::chrono::milliseconds close_request{2000};
};

// The limits used when a caller gives none; process-wide, replaceable for tests. They start
// from the defaults above, each replaced by a positive whole number of milliseconds in
// KAVRIN_MCP_CONNECT_TIMEOUT_MS, KAVRIN_MCP_LIST_TIMEOUT_MS or KAVRIN_MCP_CALL_TIMEOUT_MS
// (for slow servers, and for tests of the whole program); other values are ignored.
McpLimits mcp_limits();
// The defaults with the environment's values laid over, read now.
McpLimits mcp_limits_from_env();

// Per-operation settings: the limits and an optional cancellation check (polled often, for
// Ctrl+C; true ends the operation at once).
struct McpOptions {
  McpLimits limits = mcp_limits();
  std::function<bool()> cancelled;
};

}  // namespace kavrin::mcp
