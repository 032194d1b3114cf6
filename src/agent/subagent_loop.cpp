/*
 * Runs a sub-agent's turn loop with a gate that forwards every tool call and hook to the parent's
 * gate, or to a private event gate when the parent lends none. The constructor fixes the handles
 * that forwarded calls carry: the parent's handles with no turn flusher, the sub-agent's role as
 * asker and the sub-agent's interrupt flag. run_subagent_loop picks that flag, builds the options
 * and handles, and gives the gate to run_agent_loop by pointer. The gate is a local, so it lives
 * until the loop returns.
 */
#include "agent/subagent_loop.h"

#include <utility>

namespace kavrin::agent {

SubagentToolCallGate::SubagentToolCallGate(std::shared_ptr<const SubagentParent> parent,
                                           std::shared_ptr<std::atomic<bool>> interrupt,
                                           std::string role)
    : parent_(std::move(parent)) {
  // Copies the parent's handles. Without a parent they stay default-constructed apart from the
  // three members set below.
  if (parent_) handles_ = parent_->handles;
  handles_.turn_flusher = nullptr;
  handles_.asker = std::move(role);
  handles_.interrupt = std::move(interrupt);
  if (!parent_ || !parent_->gate) {
    // Without a parent nobody can answer: a question is refused at once instead of waiting
    // out the limit for an answer that cannot come.
    gate::GateLimits limits;
    // Only the no-parent case zeroes the confirmation limit. A parent with a null gate keeps the
    // default limits and its own copied handles.
    if (!parent_) limits.confirmation = std::chrono::milliseconds(0);
    fallback_ = std::make_unique<EventToolCallGate>(limits);
  }
}

ToolCallGate& SubagentToolCallGate::gate() {
  // fallback_ exists exactly when this branch is not taken, since the constructor builds it under
  // the opposite condition, so the dereference below always has an object.
  if (parent_ && parent_->gate) return *parent_->gate;
  return *fallback_;
}

base::Result<base::Json> SubagentToolCallGate::execute_tool_with_confirmation(
    const tools::ToolRegistry& registry, const StreamedToolCall& call, const AgentHandles&,
    const std::optional<std::string>& hooks_dir) {
  // The handles the loop passes are ignored in favour of handles_, so the parent's road and the
  // sub-agent's flag apply to every call.
  return gate().execute_tool_with_confirmation(registry, call, handles_, hooks_dir);
}

void SubagentToolCallGate::run_tool_failure_hooks(const std::optional<std::string>& hooks_dir,
                                                  const std::string& tool_name,
                                                  const std::string& arguments_text,
                                                  const base::Json& result,
                                                  const std::string& error_text,
                                                  const AgentHandles&) {
  gate().run_tool_failure_hooks(hooks_dir, tool_name, arguments_text, result, error_text, handles_);
}

gate::HookOutcome SubagentToolCallGate::run_pre_compact_hook(
    const std::optional<std::string>& hooks_dir, uint64_t message_count, uint64_t estimated_tokens,
    const AgentHandles&) {
  return gate().run_pre_compact_hook(hooks_dir, message_count, estimated_tokens, handles_);
}

base::Result<events::AgentRunResult> run_subagent_loop(
    const std::optional<std::string>& work_dir, const std::string& api_base,
    const std::string& model, const std::string& api_key, uint64_t max_iterations,
    ContextServices& conversation, const tools::ToolRegistry& registry,
    std::optional<base::Sender<events::AgentEvent>> events, const SubagentLoopLinks& links) {
  // The loop and the gates only read the flag; it is raised by the parent's front end.
  std::shared_ptr<std::atomic<bool>> interrupt;
  // An explicit link wins, then the parent's flag, else a fresh flag that nothing here raises. For
  // example, a Task call with run.cancel set stops on that flag even when the parent lent its own.
  if (links.interrupt) {
    interrupt = std::const_pointer_cast<std::atomic<bool>>(links.interrupt);
  } else if (links.parent && links.parent->handles.interrupt) {
    interrupt = links.parent->handles.interrupt;
  } else {
    interrupt = std::make_shared<std::atomic<bool>>(false);
  }

  AgentRunOptions options;
  options.settings = ModelSettings{api_base, model, api_key};
  options.max_iterations = max_iterations;
  // The work dir doubles as the hooks directory for the sub-agent's tool and compact hooks.
  options.hooks_dir = work_dir;

  AgentHandles handles;
  // Without a sender the handles keep their default sink.
  if (events) handles.sink = events::AgentEventSink(std::move(*events));
  handles.interrupt = interrupt;

  SubagentToolCallGate gate(links.parent, interrupt, links.role);
  AgentLoopDeps deps;
  deps.gate = &gate;
  deps.stream = links.stream;
  return run_agent_loop(conversation, registry, handles, options, deps);
}

}  // namespace kavrin::agent
