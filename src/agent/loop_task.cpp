/*
 * Derives the loop's run options from a task's input, with the work dir as the hooks dir, and
 * afterwards drops the handles and registry the task was lent.
 */
#include "agent/loop_task.h"

namespace kavrin::agent {

AgentRunOptions loop_task_options(const LoopTaskInput& input) {
  AgentRunOptions options;
  options.settings = input.settings;
  options.max_iterations = input.max_iterations;
  options.hooks_dir = input.work_dir;
  return options;
}

void release_loop_task(LoopTaskInput& input) {
  input.handles = AgentHandles();
  input.registry.reset();
}

}  // namespace kavrin::agent
