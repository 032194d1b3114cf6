/*
 * Runs user-configured hook commands for agent events through the shell, giving each one a JSON
 * payload on standard input and reading its output and exit code. run_hook_command walks the
 * global hooks, then the workspace hooks, for the event. It skips hooks whose matcher rejects the
 * tool name and stops at the first block or interruption; the outputs of the others are joined by
 * newlines. run_one_hook turns one process run into a verdict from its timeout, cancellation and
 * exit status. Two entry points load hooks for a work dir and fire the failure and pre-compact
 * events.
 */
#include "gate/hook_runner.h"

#include <algorithm>

#include "base/log.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "platform/env_knobs.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace kavrin::gate {

namespace {

constexpr const char* kTarget = "kavrin::hooks";

// Keeps the first bytes that the kept text can use and drops the rest as it arrives, so a
// hook that prints gigabytes costs no memory.
struct CappedStream {
  std::string head;
  void append(std::string_view chunk) {
    if (head.size() >= kHookOutputCap) return;
    // With head at kHookOutputCap minus 3 bytes, a 10-byte chunk adds only its first 3 bytes, and
    // every later chunk is ignored.
    head.append(chunk.substr(0, std::min(chunk.size(), kHookOutputCap - head.size())));
  }
};

// These events treat exit code 2 as a refusal; for any other event a 2 is only logged as non-zero.
bool event_can_veto_with_exit_2(HookEvent e) {
  return e == HookEvent::PreToolUse || e == HookEvent::SessionStart ||
         e == HookEvent::UserPromptSubmit || e == HookEvent::PreCompact;
}

// A missing key or a non-object extra gives JSON null, so the payload still carries the member.
base::Json member_or_null(const base::Json& extra, const char* key) {
  if (extra.is_object()) {
    auto it = extra.find(key);
    if (it != extra.end()) return *it;
  }
  return nullptr;
}

void copy_members(base::Json& payload, const base::Json& extra) {
  if (!extra.is_object()) return;
  // Members of extra overwrite same-named members already set, session_id included.
  for (auto it = extra.begin(); it != extra.end(); ++it) payload[it.key()] = it.value();
}

// "60 s", or "1500 ms" for a limit of no whole seconds.
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// The result of one hook run: blocked holds the refusal text, interrupted marks a cancelled run,
// and output is the trimmed stdout of a run that ended.
struct HookVerdict {
  std::optional<std::string> blocked;
  std::string output;  // trimmed stdout
  bool interrupted = false;
};

HookVerdict run_one_hook(HookEvent event, const HookSpec& hook, const std::string& payload,
                         const HookRunOptions& options) {
  HookVerdict verdict;
  platform::ProcessSpec spec;
  spec.argv = platform::shell_argv(hook.command);
  CappedStream out, err;
  platform::RunOptions run;
  run.stdin_data = payload;
  run.timeout = options.time_limit;
  run.drain_limit = options.drain_limit;
  if (options.interrupt) {
    auto flag = options.interrupt;
    run.cancelled = [flag] { return flag->load(std::memory_order_relaxed); };
  }
  run.on_stdout = [&out](std::string_view c) { out.append(c); };
  run.on_stderr = [&err](std::string_view c) { err.append(c); };
  auto ran = platform::run_process(spec, std::move(run));
  // A hook that cannot be started is logged and decides nothing; the verdict stays empty, so the
  // remaining hooks still run.
  if (!ran.ok()) {
    KLOG_WARN(kTarget, "failed to spawn hook", {"hook", hook.command},
              {"error", ran.error().message()});
    return verdict;
  }
  if (ran->end == platform::RunOutcome::End::TimedOut) {
    KLOG_WARN(kTarget, "hook timed out", {"hook", hook.command},
              {"limit_ms", static_cast<int64_t>(options.time_limit.count())});
    // A guard left to itself might have refused: the limit is Kavrin's, not the hook's answer.
    if (event_can_veto_with_exit_2(event))
      verdict.blocked = "the " + std::string(hook_event_name(event)) +
                        " hook did not answer within " + limit_text(options.time_limit) +
                        " (hook: " + hook.command + ")";
    return verdict;
  }
  // A cancelled run gives neither a block nor output; run_hook_command turns it into a Stopped
  // outcome.
  if (ran->end == platform::RunOutcome::End::Cancelled) {
    KLOG_WARN(kTarget, "hook interrupted", {"hook", hook.command});
    verdict.interrupted = true;
    return verdict;
  }
  // Both streams are cut at the cap and at the last whole UTF-8 character before they are trimmed
  // or parsed.
  std::string out_text = cap_hook_output(out.head);
  std::string err_text = cap_hook_output(err.head);
  std::string_view err_trimmed = base::trim(err_text);
  // The log line reaches the terminal; what the hook wrote may echo the model's input.
  if (!err_trimmed.empty())
    KLOG_WARN(kTarget, "hook stderr", {"hook", hook.command},
              {"stderr", base::strip_terminal_controls(err_trimmed)});
  verdict.output = std::string(base::trim(out_text));

  int code = ran->status.code_or_signal();
  if (code == 0) return verdict;
  if (code == 2 && event_can_veto_with_exit_2(event)) {
    // A stdout of {"decision":"block","reason":R} makes R the reason; any other stdout falls back
    // to the fixed text.
    std::string reason = parse_hook_decision(out_text).value_or("blocked by hook (exit code 2)");
    verdict.blocked = reason + " (hook: " + hook.command + ")";
    return verdict;
  }
  // For a session start, any non-zero code other than 2 also refuses the session, where other
  // events only log it.
  if (code != 2 && event == HookEvent::SessionStart) {
    verdict.blocked = "session start rejected by hook (hook: " + hook.command + ")";
    return verdict;
  }
  KLOG_WARN(kTarget, "hook exited non-zero", {"hook", hook.command}, {"exit", code});
  return verdict;
}

}  // namespace

std::chrono::milliseconds hook_time_limit() {
  return platform::env_millis(platform::kHookTimeoutMs).value_or(kHookTimeLimit);
}

// Glob match in which ? takes one byte and * takes any run of bytes, case-sensitive. After a
// mismatch it backtracks: the last star absorbs one more text byte and matching resumes just after
// it. Example, "Re*d" against "Read": R and e match, the star sets mark 2, d fails against a, the
// star absorbs a (mark 3), then d matches d and the pattern is used up.
bool wildcard_match(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing stars match an empty rest, so "Re*" accepts "Re".
  return pi == p.size();
}

// Alternatives are split on '|' and trimmed, and any match accepts: "Write | Edit" matches "Edit".
// An empty alternative matches only an empty tool name.
bool hook_matcher_matches(std::string_view matcher, std::string_view tool_name) {
  size_t start = 0;
  while (true) {
    size_t bar = matcher.find('|', start);
    std::string_view alt =
        matcher.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (wildcard_match(base::trim(alt), tool_name)) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

std::string cap_hook_output(std::string_view bytes) {
  std::string_view head = bytes.substr(0, std::min(bytes.size(), kHookOutputCap));
  // The longest valid prefix: walk character by character and stop at the first fault.
  size_t i = 0;
  while (i < head.size()) {
    unsigned char c = static_cast<unsigned char>(head[i]);
    // Lead byte classes: below 0x80 is one byte, 110xxxxx starts two, 1110xxxx three, 11110xxx
    // four. A continuation byte or 0xF8 and above gives 0 and ends the prefix.
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    // A character cut short by the cap stops the walk, so the result never ends in the middle of a
    // character.
    if (len == 0 || i + len > head.size()) break;
    if (len > 1 && !base::is_valid_utf8(head.substr(i, len))) break;
    i += len;
  }
  return std::string(head.substr(0, i));
}

// Yields a reason only for a JSON object whose decision is the string "block"; a missing or
// non-string reason gives "blocked".
std::optional<std::string> parse_hook_decision(std::string_view stdout_text) {
  auto parsed = base::parse_json(stdout_text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto decision = parsed->find("decision");
  if (decision == parsed->end() || !decision->is_string() || *decision != "block")
    return std::nullopt;
  auto reason = parsed->find("reason");
  if (reason != parsed->end() && reason->is_string()) return reason->get<std::string>();
  return std::string("blocked");
}

// session_id is always set, tool_name is set for the four tool events (empty when none is given),
// and the other members are then picked from extra by event.
base::Json build_hook_payload(HookEvent event, std::string_view session_id, const base::Json& extra,
                              std::optional<std::string_view> tool_name) {
  base::Json payload = base::Json::object();
  payload["session_id"] = std::string(session_id);
  switch (event) {
    case HookEvent::PreToolUse:
    case HookEvent::PostToolUse:
    case HookEvent::PostToolUseFailure:
    case HookEvent::PermissionRequest:
      payload["tool_name"] = std::string(tool_name.value_or(""));
      break;
    default:
      break;
  }
  switch (event) {
    case HookEvent::PreToolUse:
      // For PreToolUse, extra as a whole is the tool input.
      payload["tool_input"] = extra;
      break;
    case HookEvent::PostToolUse:
      payload["tool_input"] = member_or_null(extra, "tool_input");
      payload["tool_response"] = member_or_null(extra, "tool_response");
      break;
    case HookEvent::PostToolUseFailure:
      payload["tool_input"] = member_or_null(extra, "tool_input");
      payload["tool_response"] = member_or_null(extra, "tool_response");
      payload["error"] = member_or_null(extra, "error");
      break;
    case HookEvent::PermissionRequest:
      payload["message"] = member_or_null(extra, "message");
      break;
    case HookEvent::Stop:
      // stop_hook_active is set before extra is copied, so an extra member of that name replaces
      // it.
      payload["stop_hook_active"] = true;
      copy_members(payload, extra);
      break;
    default:
      copy_members(payload, extra);
      break;
  }
  return payload;
}

HookOutcome run_hook_command(HookEvent event, const LoadedHooks& hooks, std::string_view session_id,
                             std::optional<std::string_view> tool_name, const base::Json& extra,
                             const HookRunOptions& options) {
  HookOutcome outcome;
  // What ran before the stop gave output, yet no verdict: none of it is passed on.
  auto stopped_run = [] {
    HookOutcome stopped;
    stopped.verdict = HookOutcome::Verdict::Stopped;
    return stopped;
  };
  std::string_view name = tool_name.value_or("");
  // Only events that use matchers filter by tool name; a hook without a matcher runs for every
  // tool.
  bool filter = hook_event_uses_matcher(event);
  for (const HooksFile* file : {&hooks.global, &hooks.workspace}) {
    for (const HookSpec& hook : file->of(event)) {
      if (filter && hook.matcher && !hook_matcher_matches(*hook.matcher, name)) continue;
      // A hook the stop kept from starting decided nothing, as one it cut short did.
      if (options.interrupt && options.interrupt->load()) return stopped_run();
      std::string payload =
          base::dump_json(build_hook_payload(event, session_id, extra, tool_name));
      HookVerdict v = run_one_hook(event, hook, payload, options);
      // The first block ends the walk at once; later hooks, including workspace hooks after a
      // global block, do not run.
      if (v.blocked) {
        outcome.verdict = HookOutcome::Verdict::Blocked;
        outcome.reason = std::move(*v.blocked);
        return outcome;
      }
      if (v.interrupted) return stopped_run();
      if (!v.output.empty()) {
        if (!outcome.output.empty()) outcome.output += "\n";
        outcome.output += v.output;
      }
    }
  }
  return outcome;
}

void run_tool_failure_hooks(std::optional<std::filesystem::path> work_dir,
                            std::string_view tool_name, std::string_view arguments_text,
                            const base::Json& result, std::string_view error_text,
                            const HookRunOptions& options) {
  // An empty path counts as no work dir, and the work dir's text, or an empty string, is what is
  // passed as the session id.
  if (work_dir && work_dir->empty()) work_dir.reset();
  LoadedHooks hooks = load_hooks(work_dir);
  if (!hooks.has(HookEvent::PostToolUseFailure)) return;
  base::Json extra = {{"tool_input", std::string(arguments_text)},
                      {"tool_response", result},
                      {"error", std::string(error_text)}};
  // The outcome is not used, so failure hooks can neither block nor add output here.
  run_hook_command(HookEvent::PostToolUseFailure, hooks, work_dir ? base::path_text(*work_dir) : "",
                   tool_name, extra, options);
}

HookOutcome run_pre_compact_hook(std::optional<std::filesystem::path> work_dir,
                                 uint64_t message_count, uint64_t estimated_tokens,
                                 const HookRunOptions& options) {
  // Without a work dir no hooks are loaded, and the default outcome is returned.
  if (!work_dir) return {};
  LoadedHooks hooks = load_hooks(work_dir);
  if (!hooks.has(HookEvent::PreCompact)) return {};
  base::Json extra = {{"message_count", message_count}, {"estimated_tokens", estimated_tokens}};
  return run_hook_command(HookEvent::PreCompact, hooks, base::path_text(*work_dir), std::nullopt,
                          extra, options);
}

}  // namespace kavrin::gate
