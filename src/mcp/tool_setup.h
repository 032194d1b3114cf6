// What a front end does to offer the tools of its MCP servers to the model: merge the
// configured servers with the session's, list the tools of the enabled ones and register them,
// each calling its server through the given caller.
#pragma once

#include <vector>

#include "config/config_record.h"
#include "mcp/limits.h"
#include "tools/mcp_caller.h"
#include "tools/registry.h"

namespace kavrin::mcp {

// Returns the merged server list that was connected. A tool whose registered name is already
// taken (by an earlier tool or a built-in one) is skipped and logged; failing servers are
// skipped and logged by the listing.
std::vector<config::McpServerProfile> register_mcp_server_tools(
    tools::ToolRegistry& registry, const std::vector<config::McpServerProfile>& configured,
    const tools::McpToolCaller& caller, const McpOptions& options = {});

}  // namespace kavrin::mcp
