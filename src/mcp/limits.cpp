#include "mcp/limits.h"

#include <charconv>
#include <mutex>
#include <optional>

#include "platform/env.h"

namespace kavrin::mcp {

namespace {

std::optional<std::chrono::milliseconds> env_millis(const char* name) {
  auto v = platform::env_var(name);
  if (!v || v->empty()) return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n <= 0) return std::nullopt;
  return std::chrono::milliseconds(n);
}

}  // namespace

McpLimits mcp_limits_from_env() {
  McpLimits l;
  if (auto v = env_millis("KAVRIN_MCP_CONNECT_TIMEOUT_MS")) l.connect = *v;
  if (auto v = env_millis("KAVRIN_MCP_LIST_TIMEOUT_MS")) l.list = *v;
  if (auto v = env_millis("KAVRIN_MCP_CALL_TIMEOUT_MS")) l.call = *v;
  return l;
}

namespace {

std::mutex g_mu;
std::optional<McpLimits> g_limits;

}  // namespace

McpLimits mcp_limits() {
  std::lock_guard lk(g_mu);
  if (!g_limits) g_limits = mcp_limits_from_env();
  return *g_limits;
}

void set_mcp_limits(const McpLimits& limits) {
  std::lock_guard lk(g_mu);
  g_limits = limits;
}

}  // namespace kavrin::mcp
