#include "agent/subagent_parent.h"

namespace kavrin::agent {

std::shared_ptr<const SubagentParent> make_subagent_parent(AgentHandles handles,
                                                           std::shared_ptr<ToolCallGate> gate) {
  auto parent = std::make_shared<SubagentParent>();
  parent->gate = std::move(gate);
  parent->handles = std::move(handles);
  parent->handles.turn_flusher = nullptr;  // a sub-agent persists nothing
  return parent;
}

void lend_parent_to_subagents(const tools::SubagentContextHandle& context, AgentHandles handles,
                              std::shared_ptr<ToolCallGate> gate) {
  tools::set_subagent_parent(context, make_subagent_parent(std::move(handles), std::move(gate)));
}

}  // namespace kavrin::agent
