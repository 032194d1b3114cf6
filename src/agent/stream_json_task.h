// The body of the task that the one-shot run starts in stream-json mode: it owns what the
// run needs, runs the loop with the work dir as hooks directory, lets go of everything but
// the conversation (the event sink included, so the reader sees the channel end) and hands
// the conversation back with the result.
#pragma once

#include <memory>

#include "agent/agent_loop.h"
#include "agent/loop_task.h"

namespace kavrin::agent {

struct StreamJsonTaskInput {
  std::unique_ptr<ContextServices> conversation;
  LoopTaskInput loop;
};

struct StreamJsonTaskOutput {
  std::unique_ptr<ContextServices> conversation;
  base::Result<events::AgentRunResult> result = base::Error("not run");
};

// Never throws: a failure outside the loop's own results becomes report_turn_failure's error.
StreamJsonTaskOutput stream_json_agent_task(StreamJsonTaskInput input);

}  // namespace kavrin::agent
