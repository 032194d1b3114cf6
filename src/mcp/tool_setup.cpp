#include "mcp/tool_setup.h"

#include <set>

#include "base/log.h"
#include "mcp/server_list.h"
#include "mcp/tool_listing.h"

namespace kavrin::mcp {

std::vector<config::McpServerProfile> register_mcp_server_tools(
    tools::ToolRegistry& registry, const std::vector<config::McpServerProfile>& configured,
    const tools::McpToolCaller& caller, const McpOptions& options) {
  std::vector<config::McpServerProfile> servers = merged_mcp_servers(configured);
  std::vector<McpToolInfo> listed = collect_mcp_tools(servers, options);
  // The registry keeps the first tool of a name; say which ones lose, since two names that
  // differ only in characters a tool name cannot hold (or past its length cap) collide.
  std::set<std::string> seen;
  for (const auto& t : listed) {
    std::string name = tools::mcp_tool_name(t.server_id, t.tool_name);
    if (registry.contains(name) || !seen.insert(name).second)
      KLOG_WARN("kavrin::mcp", "MCP tool skipped (name already registered)",
                {"server", t.server_id}, {"tool", t.tool_name}, {"name", name});
  }
  tools::register_mcp_tools(registry, listed, servers, caller);
  return servers;
}

}  // namespace kavrin::mcp
