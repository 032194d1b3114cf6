// What a front end lends the sub-agents of its Task tool, so that a sub-agent never skips a
// question the parent would ask: the parent's own tool-call gate (the channel gate with its
// confirmation table and event sink, or the console gate with its approval policy), its allow
// rules and its interrupt flag. Installed on the context with tools::set_subagent_parent.
#pragma once

#include <memory>

#include "agent/agent_handles.h"
#include "agent/tool_call_gate.h"
#include "tools/subagent_context.h"

namespace kavrin::agent {

struct SubagentParent {
  // The gate of the parent's own calls; null: the hook-less gate.
  std::shared_ptr<ToolCallGate> gate;
  // The parent's handles: `pending` and `sink` carry the questions (confirm_request), the
  // allow rules spare them, `interrupt` stops the sub-agent. No turn flusher is used.
  AgentHandles handles;
};

std::shared_ptr<const SubagentParent> make_subagent_parent(
    AgentHandles handles, std::shared_ptr<ToolCallGate> gate = nullptr);

// Installs it on the context (tools::set_subagent_parent).
void lend_parent_to_subagents(const tools::SubagentContextHandle& context, AgentHandles handles,
                              std::shared_ptr<ToolCallGate> gate = nullptr);

}  // namespace kavrin::agent
