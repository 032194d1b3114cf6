// Hands the tool dispatcher its way to call MCP tools (the dispatcher sits below this area).
#pragma once

namespace kavrin::mcp {

// Registers call_mcp_tool, with the process-wide limits, as the dispatcher's MCP caller.
// Called once at start-up by every front end that registers MCP tools.
void install_mcp_tool_caller();

}  // namespace kavrin::mcp
