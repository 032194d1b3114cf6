// The Task tool's executor seam: the sub-agent that carries out a Task call lives in the agent
// area above the tools, so the set-up hands its runner down as a value, kept by the sub-agent
// context that the Task tool holds.
#pragma once

#include <functional>

#include "base/error.h"
#include "base/json.h"
#include "tools/dispatch.h"
#include "tools/tool.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

// Runs one Task call with the entry's context; `run` carries the caller's cancel flag (the
// parent's interrupt).
using TaskRunner = std::function<base::Result<ToolResult>(
    const base::Json& arguments, const SubagentContextHandle& context, const ToolRunContext& run)>;

// The dispatcher's entry for kind Task: the context's runner.
base::Result<ToolResult> run_task_tool(const base::Json& arguments,
                                       const SubagentContextHandle& context,
                                       const ToolRunContext& run);

}  // namespace kavrin::tools
