#include "gate/tool_gate.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <variant>

#include "base/log.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "config/config_dir.h"
#include "gate/approval.h"
#include "gate/confirm_prompt.h"
#include "gate/guarded_folders.h"
#include "gate/hook_runner.h"
#include "gate/output_relay.h"
#include "gate/result_finishing.h"
#include "gate/tool_policy.h"
#include "platform/process.h"
#include "tools/dispatch.h"
#include "tools/tool_result.h"

namespace kavrin::gate {

namespace {

using base::Json;

Json cancelled(std::string message) {
  return Json{{"cancelled", true}, {"message", std::move(message)}};
}

Json error_result(std::string text) {
  return Json{{"error", std::move(text)}};
}

// How one variant of the road asks, and what its context lends the tool.
struct Road {
  enum class Asking { Channel, Console, Never } asking = Asking::Never;
  const GateContext* channel = nullptr;
  const ConsoleGateContext* console = nullptr;
  const events::AgentEventSink* output = nullptr;
  std::shared_ptr<const std::atomic<bool>> interrupt;
  GateLimits limits;
};

HookRunOptions hook_options(const Road& road) {
  HookRunOptions o;
  o.time_limit = road.limits.hook;
  o.interrupt = road.interrupt;
  return o;
}

bool outside_read_waived(const Road& road, const PermissionSettings& settings) {
  if (policy_waives_outside_read(settings)) return true;
  return road.asking == Road::Asking::Console && road.console->policy &&
         road.console->policy->skip_confirmations;
}

// A run that answers every question yes still refuses a change in a guarded folder.
bool guarded_refused_unasked(const Road& road, const PermissionSettings& settings) {
  return road.asking == Road::Asking::Console && road.console->policy &&
         road.console->policy->refuse_guarded && !policy_waives_outside_read(settings);
}

bool must_ask(const Road& road, const tools::Tool& tool, const Json& args,
              std::optional<std::string_view> work_dir) {
  if (road.asking == Road::Asking::Channel)
    return needs_confirmation(road.channel->allow_rules, tool, args, work_dir);
  static const ConsoleApprovalPolicy kNoPolicy;
  const ConsoleApprovalPolicy& p = road.console->policy ? *road.console->policy : kNoPolicy;
  return console_needs_confirmation(p, tool, args, work_dir);
}

AnswerOutcome ask_user(const Road& road, const GateToolCall& call, const std::string& question) {
  auto yes_no = [](bool yes) { return yes ? AnswerOutcome::Yes : AnswerOutcome::No; };
  if (road.asking == Road::Asking::Channel) {
    const GateContext& c = *road.channel;
    if (!c.pending) return AnswerOutcome::No;  // no table: nobody could ever answer
    return ask_about_call(c.pending, c.events, call.id, call.name, question,
                          road.limits.confirmation);
  }
  if (road.console->ask) return yes_no(road.console->ask(question));
  return yes_no(confirm_yes_no(question));
}

// Runs the tool; for run_command with somebody listening, its output becomes tool_output events
// through a relay that has forwarded every chunk before this returns.
Json execute(const Road& road, const tools::Tool& tool, const GateToolCall& call, Json args) {
  tools::ToolRunContext run;
  run.cancel = road.interrupt;
  std::thread relay;
  if (tool.kind == tools::ToolKind::RunCommand && road.output && road.output->wants_tool_output()) {
    auto [tx, rx] = base::make_channel<std::string>();
    try {
      relay = std::thread(forward_tool_output, std::string(call.name), std::string(call.id),
                          std::move(rx), *road.output);
      run.live_output = std::move(tx);
    } catch (const std::system_error&) {
      // No thread to be had: the command runs without live output.
    }
  }
  base::Result<tools::ToolResult> outcome = base::Error("tool did not run");
  try {
    outcome = tools::execute_tool(tool, std::move(args), std::move(run));
  } catch (const std::exception& e) {
    // A tool must not end the turn, whatever it throws; the relay still gets joined below.
    outcome = base::Error(e.what());
  }
  // execute_tool has released every sending end, so the relay ends after the last chunk.
  if (relay.joinable()) relay.join();
  if (!outcome.ok()) return error_result(outcome.error().full_text());
  try {
    return tools::tool_result_to_json(*outcome);
  } catch (...) {
    return nullptr;
  }
}

bool stop_raised(const Road& road) {
  return road.interrupt && road.interrupt->load();
}

Json stopped_before_start() {
  return stopped_call_result(platform::stop_cause(), StoppedAt::BeforeStart);
}

bool result_succeeded(const Json& result) {
  if (!result.is_object()) return false;
  auto s = result.find("success");
  return s != result.end() && s->is_boolean() && s->get<bool>();
}

// A call that passed every check: the tool, its arguments as the hooks see them, and the hooks
// read for it.
struct ClearedCall {
  const tools::Tool* tool = nullptr;
  Json args;
  std::string session_id;
  LoadedHooks hooks;
};

// Everything before the tool starts: the lookup, the arguments, the settings and allow rules, the
// question and the PreToolUse hooks. Either the call is cleared to run, or the refusal or error
// that is its result.
std::variant<ClearedCall, Json> clear_call(const Road& road, const tools::ToolRegistry& registry,
                                           const GateToolCall& call,
                                           std::optional<std::string_view> work_dir) {
  const tools::Tool* tool = registry.find(call.name);
  if (!tool) return error_result("Unknown tool: " + std::string(call.name));

  auto parsed = base::parse_json(call.arguments);
  if (!parsed.ok()) return error_result("Invalid arguments: " + parsed.error().message());
  Json args = gate::strip_scoped_marker(*parsed);

  std::optional<std::string> outside = gate::outside_workspace_read_path(*tool, args, work_dir);
  std::string session_id(work_dir.value_or(""));
  std::optional<std::filesystem::path> hooks_dir;
  if (work_dir && !work_dir->empty()) hooks_dir = base::path_from_text(*work_dir);

  PermissionSettings settings = permission_settings_snapshot();
  PermissionDecision decision = decide_tool_policy(settings, call.name);
  if (auto* deny = std::get_if<PolicyDeny>(&decision))
    return cancelled("denied by permission rules: " + deny->reason);

  // Bypass mode and skipped confirmations waive these questions; nothing else does.
  const bool waived = outside_read_waived(road, settings);
  const bool refuse_guarded = guarded_refused_unasked(road, settings);
  const bool guarded = (!waived || refuse_guarded) &&
                       touches_guarded_folder(*tool, args, work_dir, config::config_dir());
  // Nobody can be asked on this road, so a question that nothing waives is refused as one
  // answered no.
  if ((road.asking == Road::Asking::Never && ((outside && !waived) || guarded)) ||
      (refuse_guarded && guarded))
    return cancelled("User denied the operation.");

  bool consider_asking = road.asking != Road::Asking::Never;
  if (std::holds_alternative<PolicyAllow>(decision) && (!outside || waived) && !guarded)
    consider_asking = false;
  if (consider_asking && (guarded || must_ask(road, *tool, args, work_dir))) {
    if (road.asking == Road::Asking::Console && road.console->policy &&
        road.console->policy->nobody_to_ask)
      return cancelled(kNobodyToAnswerText);
    // Bidirectional controls could show the command reversed: the question loses them.
    std::string question =
        base::strip_bidi_controls(outside ? "Read outside workspace: " + *outside + "\nAllow?"
                                          : gate::approval_prompt_text(*tool, args));
    {
      LoadedHooks first = load_hooks(hooks_dir);
      if (first.has(HookEvent::PermissionRequest))
        run_hook_command(HookEvent::PermissionRequest, first, session_id, call.name,
                         Json{{"message", question}}, hook_options(road));
    }
    // No question is put after a stop.
    if (stop_raised(road)) return stopped_before_start();
    AnswerOutcome answer = ask_user(road, call, question);
    if (answer == AnswerOutcome::TimedOut) return cancelled(kUnansweredText);
    if (answer != AnswerOutcome::Yes) return cancelled("User denied the operation.");
  }

  if (outside && args.is_object()) args[gate::kScopedMarker] = true;

  LoadedHooks hooks = load_hooks(hooks_dir);
  if (hooks.has(HookEvent::PreToolUse)) {
    HookOutcome pre = run_hook_command(HookEvent::PreToolUse, hooks, session_id, call.name, args,
                                       hook_options(road));
    // A guard the stop cut short has not let the call through.
    if (pre.stopped()) return stopped_before_start();
    if (pre.blocked()) return cancelled("blocked by PreToolUse hook: " + pre.reason);
  }
  return ClearedCall{tool, std::move(args), std::move(session_id), std::move(hooks)};
}

// When a call counts as stopped is decided here alone: when the stop kept its tool from starting
// (whatever check it met: a question, a hook), or came while the tool ran and the tool did not
// succeed (the tools that wait on anything end early with an error when stopped). A call that ran
// to its end keeps its own result, the stop coming after it.
Json run_road(const Road& road, const tools::ToolRegistry& registry, const GateToolCall& call,
              std::optional<std::string_view> work_dir) {
  std::variant<ClearedCall, Json> cleared = clear_call(road, registry, call, work_dir);
  if (auto* refused = std::get_if<Json>(&cleared)) {
    // A refusal the stop brought about (a question it cut short) is the stop's.
    if (stop_raised(road)) return stopped_before_start();
    return std::move(*refused);
  }
  ClearedCall& c = std::get<ClearedCall>(cleared);
  // The last look before the tool starts: nothing starts after a stop.
  if (stop_raised(road)) return stopped_before_start();

  Json result = execute(road, *c.tool, call, c.args);
  // Cut short, or failed on its own while the stop came: either way the model reads the stop and
  // what the tool itself reported (a partial delete's count).
  if (stop_raised(road) && !result_succeeded(result))
    return stopped_call_result(platform::stop_cause(), StoppedAt::WhileRunning,
                               failed_result_text(result));

  if (c.hooks.has(HookEvent::PostToolUse)) {
    Json input = gate::strip_scoped_marker(c.args);
    HookOutcome post = run_hook_command(
        HookEvent::PostToolUse, c.hooks, c.session_id, call.name,
        Json{{"tool_input", std::move(input)}, {"tool_response", result}}, hook_options(road));
    if (post.blocked())
      KLOG_WARN("kavrin::agent", "PostToolUse hook blocked after execution",
                {"reason", post.reason});
  }
  return result;
}

}  // namespace

Json execute_tool_with_confirmation(const GateContext& context, const tools::ToolRegistry& registry,
                                    const GateToolCall& call,
                                    std::optional<std::string_view> work_dir) {
  Road road;
  road.asking = Road::Asking::Channel;
  road.channel = &context;
  road.output = &context.events;
  road.interrupt = context.interrupt;
  road.limits = context.limits;
  return run_road(road, registry, call, work_dir);
}

Json execute_tool_console(const ConsoleGateContext& context, const tools::ToolRegistry& registry,
                          const GateToolCall& call, std::optional<std::string_view> work_dir) {
  Road road;
  road.asking = Road::Asking::Console;
  road.console = &context;
  road.output = &context.output;
  road.interrupt = context.interrupt;
  road.limits = context.limits;
  return run_road(road, registry, call, work_dir);
}

Json execute_tool_subagent(const SubagentGateContext& context, const tools::ToolRegistry& registry,
                           const GateToolCall& call, std::optional<std::string_view> work_dir) {
  Road road;
  road.asking = Road::Asking::Never;
  road.output = &context.output;
  road.interrupt = context.interrupt;
  road.limits = context.limits;
  return run_road(road, registry, call, work_dir);
}

}  // namespace kavrin::gate
