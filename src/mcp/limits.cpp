#include "mcp/limits.h"

#include <mutex>

namespace kavrin::mcp {

namespace {
std::mutex g_mu;
McpLimits g_limits;
}  // namespace

McpLimits mcp_limits() {
  std::lock_guard lk(g_mu);
  return g_limits;
}

void set_mcp_limits(const McpLimits& limits) {
  std::lock_guard lk(g_mu);
  g_limits = limits;
}

}  // namespace kavrin::mcp
