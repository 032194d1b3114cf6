#include "agent/stream_json_task.h"

#include <exception>

namespace kavrin::agent {

StreamJsonTaskOutput stream_json_agent_task(StreamJsonTaskInput input) {
  StreamJsonTaskOutput out;
  out.conversation = std::move(input.conversation);
  try {
    if (!out.conversation || !input.registry) {
      out.result = report_turn_failure("the run has no conversation or tool registry");
    } else {
      AgentRunOptions options;
      options.settings = std::move(input.settings);
      options.max_iterations = input.max_iterations;
      options.hooks_dir = input.work_dir;
      out.result =
          run_agent_with_events(*out.conversation, options, *input.registry,
                                std::move(input.pending), std::move(input.allow_rules), input.sink,
                                std::move(input.interrupt), nullptr, input.deps);
    }
  } catch (const std::exception& e) {
    out.result = report_turn_failure(std::string("the task panicked: ") + e.what());
  } catch (...) {
    out.result = report_turn_failure("the task panicked");
  }
  // Everything else the task owned goes now, the sink with it.
  input.sink = events::AgentEventSink();
  input.registry.reset();
  return out;
}

}  // namespace kavrin::agent
