/*
 * Turns the tool entries of MCP servers into McpToolInfo and gathers them. collect_mcp_tools walks
 * the enabled servers in order. For each one, connect_mcp_server opens a client, lists all pages
 * before a deadline, closes it and maps each JSON entry through to_mcp_tool_info. A server whose
 * listing fails only adds a warning.
 */
#include "mcp/tool_listing.h"

#include "base/log.h"
#include "mcp/client.h"

namespace kavrin::mcp {

// A field that is missing or of the wrong type keeps its default, e.g. {"name": 5} leaves
// tool_name empty.
McpToolInfo to_mcp_tool_info(const std::string& server_id, const base::Json& tool) {
  McpToolInfo info;
  info.server_id = server_id;
  if (auto it = tool.find("name"); it != tool.end() && it->is_string()) info.tool_name = *it;
  if (auto it = tool.find("description"); it != tool.end() && it->is_string())
    info.description = *it;
  // Starts as an empty object, so a missing or non-object inputSchema still yields an object.
  info.input_schema = base::Json::object();
  if (auto it = tool.find("inputSchema"); it != tool.end() && it->is_object())
    info.input_schema = *it;
  return info;
}

base::Result<std::vector<McpToolInfo>> connect_mcp_server(const config::McpServerProfile& server,
                                                          const McpOptions& options) {
  const std::string id = server.id;
  auto client = KV_TRY(open_mcp_client(server, options));
  auto tools = client->list_all_tools(Clock::now() + options.limits.list, options.cancelled);
  client->close();  // the child (or the HTTP session) ends here, also after a failure
  if (!tools.ok()) return base::Error("tools/list 失败: " + tools.error().message());
  std::vector<McpToolInfo> out;
  out.reserve(tools->size());
  for (const auto& t : *tools) out.push_back(to_mcp_tool_info(id, t));
  return out;
}

std::vector<McpToolInfo> collect_mcp_tools(const std::vector<config::McpServerProfile>& servers,
                                           const McpOptions& options) {
  std::vector<McpToolInfo> out;
  for (const auto& server : servers) {
    if (!server.enabled) continue;
    auto tools = connect_mcp_server(server, options);
    if (!tools.ok()) {
      KLOG_WARN("kavrin::mcp_protocol", "MCP server skipped (list_tools failed)",
                {"server", server.id}, {"error", tools.error().message()});
      continue;
    }
    for (auto& t : *tools) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace kavrin::mcp
