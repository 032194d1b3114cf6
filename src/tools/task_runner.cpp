/*
 * Forwards a Task call to the runner held by the sub-agent context; when the context or its runner
 * is absent, it reports a failed tool result instead of an error value.
 */
#include "tools/task_runner.h"

#include "tools/subagent_context.h"

namespace kavrin::tools {

base::Result<ToolResult> run_task_tool(const base::Json& arguments,
                                       const SubagentContextHandle& context,
                                       const ToolRunContext& run) {
  if (!context) return tool_result_failure("Task tool has no sub-agent context");
  if (!context->runner) return tool_result_failure("Task tool has no sub-agent runner");
  return context->runner(arguments, context, run);
}

}  // namespace kavrin::tools
