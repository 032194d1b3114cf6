// The tool-call gate: the one road of every tool call the model makes. It looks the tool up,
// reads the arguments, applies the permission settings and the allow rules, asks the user
// where they say so, runs the PermissionRequest, PreToolUse and PostToolUse hooks, executes
// the tool with live output, and hands back the call's raw result as one JSON value.
//
// Three variants share the checks and differ in who answers a question:
//   - execute_tool_with_confirmation: the event road (REPL turns, json and stream-json runs).
//     A question is a confirm_request event answered through PendingConfirmations (60 s, then
//     refused as unanswered). Command output streams as tool_output events; every tool_output
//     of a call has been sent when the function returns, so the loop's tool_done always comes
//     after them.
//   - execute_tool_console: the text-mode one-shot run. Questions are asked on the terminal
//     (confirm_yes_no, or the given asker); the run's ConsoleApprovalPolicy (-y, allow rules)
//     decides whether to ask. Live output goes to an optional sink.
//   - execute_tool_subagent: the sub-agent loop of the Task tool. Nobody is asked: only a
//     policy Deny refuses, and a read outside the work dir unless bypass mode waives it;
//     allow rules are not consulted.
//
// Each returns the raw result; the caller passes it through finish_tool_result and
// tool_output_to_result (gate/result_finishing.h) and fires PostToolUseFailure itself.
// Result shapes (objects keep their keys in ascending order):
//   {"error": "Unknown tool: NAME"}                                   no such tool; nothing runs
//   {"error": "Invalid arguments: READER MESSAGE"}                    arguments are no JSON
//   {"cancelled": true, "message": "denied by permission rules: R"}   policy Deny; no hook runs
//   {"cancelled": true, "message": "User denied the operation."}      no, or slot closed
//   {"cancelled": true, "message": kUnansweredText}                   nobody answered in time
//   {"cancelled": true, "message": kNobodyToAnswerText}               console road, no terminal
//   {"cancelled": true, "message": "blocked by PreToolUse hook: R"}   a PreToolUse veto
//   {"cancelled": true, "message": stopped_call_result(...)}           a stop kept the tool from
//                                     starting ("... before it ran.") or cut it short while it
//                                     ran and it did not succeed ("... before it finished. The
//                                     tool reported:\n" and the tool's own error or output)
//   {"error": "MESSAGE: CAUSE: ..."}                                  the tool gave an error
//   {"output": ..., "success": ..., "metrics"?: ...}                  the tool's ToolResult
//   null                                                               the result had no JSON form
//
// A read outside the work dir is asked about unless an allow rule covers it or the settings
// waive it (bypass mode; -y in the console run): plan mode and the whitelist let reads run
// unasked, but not reads of arbitrary files. A call that creates, replaces or removes anything
// in a guarded folder (gate/guarded_folders.h: each root's .kavrin, every git dir in a root with
// .gitattributes and .gitmodules, the configuration directory) is asked about whatever the mode,
// whitelist or allow rules say, unless the settings waive it in the same way; where nobody can be
// asked, both are refused, and a suite or agent run (ConsoleApprovalPolicy::refuse_guarded)
// refuses the guarded change unless the mode is bypass. Once passed, the arguments get
// "__kavrin_scoped": true, which PreToolUse hooks see and PostToolUse hooks do not. Whatever
// the model sends under that key is removed first.
//
// A stop (the interrupt flag) never lets a check pass: a question or a PreToolUse hook it cut
// short refuses the call, and the flag is looked at once more right before the tool starts. A
// call that ran to its end keeps its own result, however soon after it the stop came.
//
// Hooks files are read afresh for every call (twice when a question is asked); a hook list
// empty in both files starts no process. Hooks get the work dir text (empty when absent) as
// their session id. Every function blocks its thread until the call is done and never throws.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "events/event_sink.h"
#include "gate/allow_rules.h"
#include "gate/confirmation.h"
#include "gate/hook_runner.h"
#include "tools/registry.h"

namespace kavrin::gate {

// The refusal of a question that nobody could answer (a text run without a terminal).
inline constexpr const char* kNobodyToAnswerText =
    "Nobody could answer the confirmation (no terminal to ask at); the operation was refused.";

// The refusal of a question that the time limit ended unanswered.
inline constexpr const char* kUnansweredText =
    "The confirmation timed out unanswered; the operation was not run.";

// One tool call as the model sent it (llm::ToolCall: {id, function.name, function.arguments}).
struct GateToolCall {
  std::string_view id;
  std::string_view name;       // looked up byte for byte
  std::string_view arguments;  // JSON text
};

// Limits a test may shorten.
struct GateLimits {
  std::chrono::milliseconds confirmation = kConfirmationLimit;  // 60 s
  std::chrono::milliseconds hook = hook_time_limit();
};

// The shared handles a turn lends the gate; the loop builds one per turn from the front end's.
struct GateContext {
  PendingConfirmations pending;  // where the front end answers confirm_request events
  SharedAllowRules allow_rules;  // the session's rules; null: no rules
  events::AgentEventSink events;
  // The turn's interrupt flag (Ctrl+C); it stops a running command or hook. Null: none.
  std::shared_ptr<const std::atomic<bool>> interrupt;
  GateLimits limits;
};

base::Json execute_tool_with_confirmation(const GateContext& context,
                                          const tools::ToolRegistry& registry,
                                          const GateToolCall& call,
                                          std::optional<std::string_view> work_dir);

// Asks one yes/no question on the terminal; true only for yes.
using ConsoleAsker = std::function<bool(std::string_view question)>;

struct ConsoleGateContext {
  const ConsoleApprovalPolicy* policy = nullptr;  // null: nothing skipped, no rules
  ConsoleAsker ask;                               // empty: confirm_yes_no
  // Receives tool_output events while a command runs; a default sink drops them.
  events::AgentEventSink output;
  std::shared_ptr<const std::atomic<bool>> interrupt;
  GateLimits limits;
};

base::Json execute_tool_console(const ConsoleGateContext& context,
                                const tools::ToolRegistry& registry, const GateToolCall& call,
                                std::optional<std::string_view> work_dir);

struct SubagentGateContext {
  // The parent's sink for tool_output of the sub-agent's commands; a default sink drops them.
  events::AgentEventSink output;
  std::shared_ptr<const std::atomic<bool>> interrupt;
  GateLimits limits;
};

base::Json execute_tool_subagent(const SubagentGateContext& context,
                                 const tools::ToolRegistry& registry, const GateToolCall& call,
                                 std::optional<std::string_view> work_dir);

}  // namespace kavrin::gate
