#include "tools/task_runner.h"

#include <memory>
#include <mutex>

namespace kavrin::tools {

namespace {
std::mutex g_task_mu;
std::shared_ptr<const TaskRunner> g_task_runner;
}  // namespace

void set_task_runner(TaskRunner runner) {
  auto p = runner ? std::make_shared<const TaskRunner>(std::move(runner)) : nullptr;
  std::lock_guard lk(g_task_mu);
  g_task_runner = std::move(p);
}

base::Result<ToolResult> run_task_tool(const base::Json& arguments,
                                       const SubagentContextHandle& context,
                                       const ToolRunContext& run) {
  std::shared_ptr<const TaskRunner> runner;
  {
    std::lock_guard lk(g_task_mu);
    runner = g_task_runner;
  }
  if (!runner || !*runner) return tool_result_failure("Tool Task is not available in this build");
  return (*runner)(arguments, context, run);
}

}  // namespace kavrin::tools
