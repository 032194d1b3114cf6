/*
 * Carries the event gate's tool calls and hook steps to the gate module. A call goes through with
 * the run's pending-confirmation table, allow rules, event sink and interrupt flag, and the hooks
 * dir, when present, also serves as the work dir. The failure and pre-compaction hooks receive
 * that dir as a filesystem path.
 */
#include "agent/tool_call_gate.h"
#include "gate/hook_runner.h"
#include "gate/tool_gate.h"

namespace kavrin::agent {

namespace {

std::optional<std::filesystem::path> as_path(const std::optional<std::string>& dir) {
  // An absent dir stays absent rather than becoming a path.
  if (!dir) return std::nullopt;
  return std::filesystem::path(*dir);
}

}  // namespace

base::Result<base::Json> EventToolCallGate::execute_tool_with_confirmation(
    const tools::ToolRegistry& registry, const StreamedToolCall& call, const AgentHandles& handles,
    const std::optional<std::string>& hooks_dir) {
  gate::GateContext context;
  context.pending = handles.pending;
  context.allow_rules = handles.allow_rules;
  context.events = handles.sink;
  context.interrupt = handles.interrupt;
  std::optional<std::string_view> work_dir;
  // work_dir only views the caller's string, which outlives the gate call as it is a reference
  // parameter.
  if (hooks_dir) work_dir = *hooks_dir;
  return gate::execute_tool_with_confirmation(
      context, registry, gate::GateToolCall{call.id, call.name, call.arguments}, work_dir);
}

void EventToolCallGate::run_tool_failure_hooks(const std::optional<std::string>& hooks_dir,
                                               const std::string& tool_name,
                                               const std::string& arguments_text,
                                               const base::Json& result,
                                               const std::string& error_text) {
  gate::run_tool_failure_hooks(as_path(hooks_dir), tool_name, arguments_text, result, error_text);
}

std::optional<std::string> EventToolCallGate::run_pre_compact_hook(
    const std::optional<std::string>& hooks_dir, uint64_t message_count,
    uint64_t estimated_tokens) {
  return gate::run_pre_compact_hook(as_path(hooks_dir), message_count, estimated_tokens);
}

}  // namespace kavrin::agent
