// Listing the tools of MCP servers: one short-lived connection per server, servers one after
// another, a failing server skipped with a warning so it never stops a front end's start.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/config_record.h"
#include "mcp/limits.h"
#include "mcp/tool_info.h"

namespace kavrin::mcp {

// Connects (whether enabled or not), lists every page and closes. Errors: those of
// open_mcp_client, or "tools/list 失败: {reason}" (no tools of earlier pages are kept).
base::Result<std::vector<McpToolInfo>> connect_mcp_server(const config::McpServerProfile& server,
                                                          const McpOptions& options = {});

// The tools of the enabled servers, server by server in list order. A failing server is
// logged ("MCP server skipped (list_tools failed)") and left out; disabled ones are not touched.
std::vector<McpToolInfo> collect_mcp_tools(const std::vector<config::McpServerProfile>& servers,
                                           const McpOptions& options = {});

McpToolInfo to_mcp_tool_info(const std::string& server_id, const base::Json& tool);

}  // namespace kavrin::mcp
