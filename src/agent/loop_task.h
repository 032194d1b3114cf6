// What a front end hands the task that runs the agent loop on a thread of its own (a chat turn,
// the stream-json run) besides the conversation: the model settings, the work dir whose hooks
// count, the tools, the handles the gate reads (confirmation table, allow rules, event sink,
// interrupt flag), the iteration cap and the loop's neighbours.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_handles.h"
#include "agent/agent_loop.h"
#include "tools/registry.h"

namespace kavrin::agent {

struct LoopTaskInput {
  ModelSettings settings;
  // The work dir whose workspace hooks count besides the global ones; none: global only.
  std::optional<std::string> work_dir;
  std::shared_ptr<const tools::ToolRegistry> registry;
  // Also what a front end lends its sub-agents for the run (`event_subagent_parent`).
  AgentHandles handles;
  uint64_t max_iterations = 25;
  AgentLoopDeps deps;
};

// The loop's options for the task.
AgentRunOptions loop_task_options(const LoopTaskInput& input);

// Lets go of everything the task was lent, the event sink included, so the front end's reader
// sees the channel end.
void release_loop_task(LoopTaskInput& input);

}  // namespace kavrin::agent
