// One tool as its MCP server listed it; the registry turns it into an agent tool.
#pragma once

#include "tools/mcp_names.h"

namespace kavrin::mcp {

using McpToolInfo = tools::McpToolInfo;

}  // namespace kavrin::mcp
