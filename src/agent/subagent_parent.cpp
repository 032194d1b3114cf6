/*
 * Builds the shared, read-only SubagentParent that sub-agents borrow, and installs it on a
 * sub-agent context. Every builder here goes through make_subagent_parent, which clears the turn
 * flusher. The event and console variants differ only in which gate the record holds and which
 * handles they start from.
 */
#include "agent/subagent_parent.h"

#include "agent/hooked_tool_gate.h"

namespace kavrin::agent {

std::shared_ptr<const SubagentParent> make_subagent_parent(AgentHandles handles,
                                                           std::shared_ptr<ToolCallGate> gate) {
  auto parent = std::make_shared<SubagentParent>();
  parent->gate = std::move(gate);
  parent->handles = std::move(handles);
  parent->handles.turn_flusher = nullptr;  // a sub-agent persists nothing
  return parent;
}

std::shared_ptr<const SubagentParent> event_subagent_parent(AgentHandles handles,
                                                            gate::GateLimits limits) {
  return make_subagent_parent(std::move(handles), std::make_shared<EventToolCallGate>(limits));
}

std::shared_ptr<const SubagentParent> console_subagent_parent(
    gate::ConsoleApprovalPolicy policy, std::function<bool(std::string_view)> ask,
    std::shared_ptr<std::atomic<bool>> interrupt) {
  AgentHandles handles;
  // Only a non-null flag replaces the default interrupt. Every other member of these handles stays
  // default-constructed.
  if (interrupt) handles.interrupt = std::move(interrupt);
  return make_subagent_parent(
      std::move(handles), std::make_shared<ConsoleToolCallGate>(std::move(policy), std::move(ask)));
}

void lend_parent_to_subagents(const tools::SubagentContextHandle& context,
                              std::shared_ptr<const SubagentParent> parent) {
  tools::set_subagent_parent(context, std::move(parent));
}

void lend_parent_to_subagents(const tools::SubagentContextHandle& context, AgentHandles handles,
                              std::shared_ptr<ToolCallGate> gate) {
  // Builds the record (flusher cleared, a null gate kept as null) and installs it through the
  // first overload.
  lend_parent_to_subagents(context, make_subagent_parent(std::move(handles), std::move(gate)));
}

}  // namespace kavrin::agent
