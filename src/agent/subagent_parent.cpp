#include "agent/subagent_parent.h"

#include "agent/hooked_tool_gate.h"

namespace kavrin::agent {

namespace {

// The console run's questions for a sub-agent's calls; nothing of the command output shown.
class ConsoleParentGate final : public HookedToolCallGate {
 public:
  ConsoleParentGate(gate::ConsoleApprovalPolicy policy, std::function<bool(std::string_view)> ask)
      : policy_(std::move(policy)), ask_(std::move(ask)) {}

  base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry& registry, const StreamedToolCall& call,
      const AgentHandles& handles, const std::optional<std::string>& hooks_dir) override {
    gate::ConsoleGateContext context;
    context.policy = &policy_;
    context.ask = ask_;
    context.interrupt = handles.interrupt;
    std::optional<std::string_view> work_dir;
    if (hooks_dir) work_dir = *hooks_dir;
    return gate::execute_tool_console(
        context, registry, gate::GateToolCall{call.id, call.name, call.arguments}, work_dir);
  }

 private:
  gate::ConsoleApprovalPolicy policy_;
  std::function<bool(std::string_view)> ask_;
};

}  // namespace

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
  if (interrupt) handles.interrupt = std::move(interrupt);
  return make_subagent_parent(
      std::move(handles), std::make_shared<ConsoleParentGate>(std::move(policy), std::move(ask)));
}

void lend_parent_to_subagents(const tools::SubagentContextHandle& context,
                              std::shared_ptr<const SubagentParent> parent) {
  tools::set_subagent_parent(context, std::move(parent));
}

void lend_parent_to_subagents(const tools::SubagentContextHandle& context, AgentHandles handles,
                              std::shared_ptr<ToolCallGate> gate) {
  lend_parent_to_subagents(context, make_subagent_parent(std::move(handles), std::move(gate)));
}

}  // namespace kavrin::agent
