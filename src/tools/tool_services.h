// The services that tools call upward through: the MCP client and the sub-agent runner. One
// value, built by the run set-up and handed to what registers the tools (MCP tools keep the
// caller, the Task tool's sub-agent context keeps the runner), so every copy of a tool, a
// sub-agent's included, reaches the same services and nothing is wired process-wide.
#pragma once

#include "tools/mcp_caller.h"
#include "tools/task_runner.h"

namespace kavrin::tools {

struct ToolServices {
  McpToolCaller mcp;
  TaskRunner task;
};

}  // namespace kavrin::tools
