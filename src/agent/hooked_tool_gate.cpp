/*
 * Runs the hook steps every gate shares and carries tool calls through the event and console
 * variants. Failure hooks are loaded afresh on each failed call and receive the error, the raw
 * argument text and the tool's result; the pre-compaction hook runs only with a hooks dir. The
 * event variant fills its gate context from the run's handles plus its own limits, while the
 * console variant uses its approval policy and question function, wrapping the question when a
 * sub-agent asks. Both pass the interrupt flag on to the gate.
 */
#include "agent/hooked_tool_gate.h"

#include <filesystem>

#include "base/path_text.h"
#include "gate/confirm_prompt.h"
#include "gate/hook_runner.h"
#include "gate/hooks_file.h"

namespace kavrin::agent {

namespace {

std::optional<std::filesystem::path> as_path(const std::optional<std::string>& dir) {
  if (!dir) return std::nullopt;
  return base::path_from_text(*dir);
}

gate::HookRunOptions hook_options_of(std::shared_ptr<const std::atomic<bool>> interrupt) {
  gate::HookRunOptions options;
  options.interrupt = std::move(interrupt);
  return options;
}

}  // namespace

void run_failure_hooks(const std::optional<std::string>& hooks_dir, const std::string& tool_name,
                       const std::string& arguments_text, const base::Json& result,
                       const std::string& error_text,
                       std::shared_ptr<const std::atomic<bool>> interrupt) {
  // Loaded on every failure, so a changed hooks file applies to the next failed call.
  gate::LoadedHooks hooks = gate::load_hooks(as_path(hooks_dir));
  base::Json extra = base::Json::object();
  extra["error"] = error_text;
  extra["tool_input"] = arguments_text;
  extra["tool_response"] = result;
  (void)gate::run_hook_command(gate::HookEvent::PostToolUseFailure, hooks,
                               hooks_dir ? std::string_view(*hooks_dir) : std::string_view(),
                               tool_name, extra, hook_options_of(std::move(interrupt)));
}

gate::HookOutcome run_pre_compaction_hooks(const std::optional<std::string>& hooks_dir,
                                           uint64_t message_count, uint64_t estimated_tokens,
                                           std::shared_ptr<const std::atomic<bool>> interrupt) {
  // Without a hooks dir no PreCompact hook runs at all, unlike the failure hooks; the default
  // outcome counts as a pass.
  if (!hooks_dir) return {};
  return gate::run_pre_compact_hook(as_path(hooks_dir), message_count, estimated_tokens,
                                    hook_options_of(std::move(interrupt)));
}

base::Result<base::Json> EventToolCallGate::execute_tool_with_confirmation(
    const tools::ToolRegistry& registry, const StreamedToolCall& call, const AgentHandles& handles,
    const std::optional<std::string>& hooks_dir) {
  gate::GateContext context;
  context.pending = handles.pending;
  context.allow_rules = handles.allow_rules;
  context.events = handles.sink;
  context.interrupt = handles.interrupt;
  // The limits given at construction are what set this context apart from one built from the
  // handles alone.
  context.limits = limits_;
  std::optional<std::string_view> work_dir;
  if (hooks_dir) work_dir = *hooks_dir;
  return gate::execute_tool_with_confirmation(
      context, registry, gate::GateToolCall{call.id, call.name, call.arguments}, work_dir);
}

base::Result<base::Json> ConsoleToolCallGate::execute_tool_with_confirmation(
    const tools::ToolRegistry& registry, const StreamedToolCall& call, const AgentHandles& handles,
    const std::optional<std::string>& hooks_dir) {
  gate::ConsoleGateContext context;
  context.policy = &policy_;
  context.ask = ask_;
  if (!handles.asker.empty()) {
    // A sub-agent's question follows the parent's "· Task" line: it says whose call it is.
    context.ask = [ask = ask_,
                   prefix = "[子代理 " + handles.asker + "] "](std::string_view question) {
      std::string text = prefix + std::string(question);
      // Without a question function the terminal prompt of gate::confirm_yes_no asks, as when none
      // was set.
      return ask ? ask(text) : gate::confirm_yes_no(text);
    };
  }
  context.interrupt = handles.interrupt;
  std::optional<std::string_view> work_dir;
  if (hooks_dir) work_dir = *hooks_dir;
  return gate::execute_tool_console(
      context, registry, gate::GateToolCall{call.id, call.name, call.arguments}, work_dir);
}

}  // namespace kavrin::agent
