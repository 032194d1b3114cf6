// The MCP client as the tools' caller: what the run set-up hands to the registry for every
// MCP tool it registers (the dispatcher sits below this area).
#pragma once

#include <optional>

#include "mcp/limits.h"
#include "tools/mcp_caller.h"

namespace kavrin::mcp {

// call_mcp_tool with `limits`, or with the process-wide limits read at each call when none
// are given; the call's cancel flag becomes the operation's cancel check.
tools::McpToolCaller mcp_tool_caller(std::optional<McpLimits> limits = std::nullopt);

}  // namespace kavrin::mcp
