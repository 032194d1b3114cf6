/*
 * Runs one stream-json agent turn inside a guard. The conversation moves into the output first, so
 * it comes back even when the loop throws. Any exception becomes report_turn_failure's error
 * before the loop task's other holdings are released.
 */
#include "agent/stream_json_task.h"

#include <exception>

namespace kavrin::agent {

StreamJsonTaskOutput stream_json_agent_task(StreamJsonTaskInput input) {
  StreamJsonTaskOutput out;
  out.conversation = std::move(input.conversation);
  LoopTaskInput& loop = input.loop;
  try {
    // A null conversation or registry is reported as a failure instead of being dereferenced.
    if (!out.conversation || !loop.registry) {
      out.result = report_turn_failure("the run has no conversation or tool registry");
    } else {
      out.result = run_agent_loop(*out.conversation, *loop.registry, loop.handles,
                                  loop_task_options(loop), loop.deps);
    }
  } catch (const std::exception& e) {
    out.result = report_turn_failure(std::string("the task panicked: ") + e.what());
  } catch (...) {
    out.result = report_turn_failure("the task panicked");
  }
  // Everything else the task owned goes now, the sink with it.
  release_loop_task(loop);
  return out;
}

}  // namespace kavrin::agent
