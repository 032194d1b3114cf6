// The services that tools call upward or outward through: the MCP client, the sub-agent
// runner, the browser runner and the session store's log reader. One
// value, built by the run set-up and handed to what registers the tools (MCP tools keep the
// caller, the Task tool's sub-agent context keeps the runner), so every copy of a tool, a
// sub-agent's included, reaches the same services and nothing is wired process-wide.
#pragma once

#include "tools/browser_runner.h"
#include "tools/mcp_caller.h"
#include "tools/session_log_reader.h"
#include "tools/task_runner.h"

namespace kavrin::tools {

struct ToolServices {
  McpToolCaller mcp;
  TaskRunner task;
  BrowserRunner browser;
  SessionLogReader session_log;
};

}  // namespace kavrin::tools
