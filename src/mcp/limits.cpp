/*
 * Supplies the MCP time limits: mcp_limits_from_env reads the environment on every call, while
 * mcp_limits reads it once and caches the result under a mutex for the rest of the process.
 */
#include "mcp/limits.h"

#include <mutex>
#include <optional>

#include "platform/env_knobs.h"

namespace kavrin::mcp {

McpLimits mcp_limits_from_env() {
  McpLimits l;
  if (auto v = platform::env_millis(platform::kMcpConnectTimeoutMs)) l.connect = *v;
  if (auto v = platform::env_millis(platform::kMcpListTimeoutMs)) l.list = *v;
  if (auto v = platform::env_millis(platform::kMcpCallTimeoutMs)) l.call = *v;
  return l;
}

namespace {

std::mutex g_mu;
std::optional<McpLimits> g_limits;

}  // namespace

McpLimits mcp_limits() {
  std::lock_guard lk(g_mu);
  // The first caller fills the cache, so environment changes made after that are not seen.
  if (!g_limits) g_limits = mcp_limits_from_env();
  return *g_limits;
}

}  // namespace kavrin::mcp
