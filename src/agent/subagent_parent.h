// What a front end lends the sub-agents of its Task tool, so that a sub-agent never skips a
// question the parent would ask: the parent's own tool-call road (the event gate with its
// confirmation table and event sink, or the console gate with its approval policy), its allow
// rules and its interrupt flag. Installed on the context with tools::set_subagent_parent.
//
//   REPL turn, json and stream-json runs:
//     lend_parent_to_subagents(ctx, event_subagent_parent(handles, limits));
//   text-mode run (console loop):
//     lend_parent_to_subagents(ctx, console_subagent_parent(policy, ask));
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "agent/agent_handles.h"
#include "agent/tool_call_gate.h"
#include "gate/allow_rules.h"
#include "gate/tool_gate.h"
#include "tools/subagent_context.h"

namespace kavrin::agent {

struct SubagentParent {
  // The gate of the parent's own calls; null: the event gate.
  std::shared_ptr<ToolCallGate> gate;
  // The parent's handles: `pending` and `sink` carry the questions (confirm_request), the
  // allow rules spare them, `interrupt` stops the sub-agent. No turn flusher is used.
  AgentHandles handles;
};

std::shared_ptr<const SubagentParent> make_subagent_parent(
    AgentHandles handles, std::shared_ptr<ToolCallGate> gate = nullptr);

// The event road: questions go out as confirm_request on the parent's sink and wait `limits`
// for the answer through the parent's confirmation table, as the parent's own do.
std::shared_ptr<const SubagentParent> event_subagent_parent(AgentHandles handles,
                                                            gate::GateLimits limits = {});

// The console road: questions on the terminal (`ask`, else gate::confirm_yes_no) unless the
// policy skips them (-y); the policy's copy of the allow rules spares them. Output that a
// sub-agent's command streams is not shown.
std::shared_ptr<const SubagentParent> console_subagent_parent(
    gate::ConsoleApprovalPolicy policy, std::function<bool(std::string_view)> ask = {},
    std::shared_ptr<std::atomic<bool>> interrupt = nullptr);

// tools::set_subagent_parent.
void lend_parent_to_subagents(const tools::SubagentContextHandle& context,
                              std::shared_ptr<const SubagentParent> parent);
void lend_parent_to_subagents(const tools::SubagentContextHandle& context, AgentHandles handles,
                              std::shared_ptr<ToolCallGate> gate = nullptr);

}  // namespace kavrin::agent
