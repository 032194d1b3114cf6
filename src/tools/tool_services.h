// The services that tools call upward or outward through: the MCP client, the sub-agent
// runner and the browser runner. One
// value, built by the run set-up and handed to what registers the tools (MCP tools keep the
// caller, the Task tool's sub-agent context keeps the runner), so every copy of a tool, a
// sub-agent's included, reaches the same services and nothing is wired process-wide.
#pragma once

#include "tools/browser_runner.h"
#include "tools/mcp_caller.h"
#include "tools/task_runner.h"

namespace kavrin::tools {

struct ToolServices {
  McpToolCaller mcp;
  TaskRunner task;
  BrowserRunner browser;
};

}  // namespace kavrin::tools
