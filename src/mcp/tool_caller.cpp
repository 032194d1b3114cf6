/*
 * Builds the registry's tool caller as a closure that captures the optional limits by value and
 * forwards each call to call_mcp_tool.
 */
#include "mcp/tool_caller.h"

#include "mcp/tool_call.h"

namespace kavrin::mcp {

tools::McpToolCaller mcp_tool_caller(std::optional<McpLimits> limits) {
  return [limits](const config::McpServerProfile& server, const std::string& tool_name,
                  const base::Json& arguments, std::shared_ptr<const std::atomic<bool>> cancel) {
    McpOptions options;
    // Without limits, the McpOptions default calls mcp_limits() on each call.
    if (limits) options.limits = *limits;
    // The closure holds the shared flag, so the flag stays alive for the whole call.
    if (cancel) options.cancelled = [cancel] { return cancel->load(); };
    return call_mcp_tool(server, tool_name, arguments, options);
  };
}

}  // namespace kavrin::mcp
