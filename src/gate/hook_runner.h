// Running the hooks of one event: each selected hook is `/bin/bash -c COMMAND` in its own
// process group, gets the event's JSON payload on stdin and answers by exit code (2 vetoes
// PreToolUse, SessionStart, UserPromptSubmit and PreCompact; any non-zero exit vetoes
// SessionStart) and, for a veto, by a {"decision":"block","reason":...} object on stdout.
// The first veto ends the run. Every problem is logged (target kavrin::hooks) and the run goes
// on: a hook that cannot start counts as one that gave nothing, and so does one that outlives
// the time limit, unless its event may veto: there Kavrin's own limit never turns a guard into
// a pass, and the hook that did not answer in time vetoes. A stop is no problem of the hook: a
// run that a stop cut short or kept from starting decided nothing, so it ends as Stopped, which
// a caller of a vetoing event never takes for a pass.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "gate/hooks_file.h"

namespace kavrin::gate {

struct HookOutcome {
  enum class Verdict {
    Passed,   // every selected hook ran to its end without a veto (or none was selected)
    Blocked,  // a hook vetoed: `reason`
    Stopped,  // the interrupt flag cut a hook short or kept one from starting
  };
  Verdict verdict = Verdict::Passed;
  // "REASON (hook: COMMAND)" when a hook vetoed; empty otherwise.
  std::string reason;
  // The trimmed, non-empty stdout of each hook that ran to its end without veto, joined with "\n".
  std::string output;

  bool passed() const { return verdict == Verdict::Passed; }
  bool blocked() const { return verdict == Verdict::Blocked; }
  bool stopped() const { return verdict == Verdict::Stopped; }
};

inline constexpr std::chrono::milliseconds kHookTimeLimit{60'000};
inline constexpr std::chrono::milliseconds kHookDrainLimit{2'000};
inline constexpr size_t kHookOutputCap = 1'048'576;

// kHookTimeLimit, or the shorter limit a test sets in KAVRIN_HOOK_TIMEOUT_MS.
std::chrono::milliseconds hook_time_limit();

struct HookRunOptions {
  // After this the hook's group is killed ("hook timed out"): a hook of an event that may veto
  // vetoes ("the PreToolUse hook did not answer within 60 s"), any other gave nothing.
  std::chrono::milliseconds time_limit = hook_time_limit();
  // How long to keep reading after the hook exited while a child of its own holds the pipes.
  std::chrono::milliseconds drain_limit = kHookDrainLimit;
  // The turn's interrupt flag: when set the running hook is killed and no further hook starts.
  std::shared_ptr<const std::atomic<bool>> interrupt;
};

// Runs the event's global hooks, then its workspace hooks, one after another; hooks whose
// matcher does not match `tool_name` are skipped for the four tool events. `session_id` goes
// into the payload; the tool-call gate and the agent loops pass their work dir text there.
// Never fails. An event without hooks starts no process.
HookOutcome run_hook_command(HookEvent event, const LoadedHooks& hooks, std::string_view session_id,
                             std::optional<std::string_view> tool_name, const base::Json& extra,
                             const HookRunOptions& options = {});

// The payload of one hook: "session_id"; for the tool events "tool_name" and the event's own
// members of `extra` (PreToolUse: the whole `extra` as "tool_input"); for Stop
// "stop_hook_active": true; for the others every member of `extra` (which may replace the
// earlier keys). Keys in ascending order.
base::Json build_hook_payload(HookEvent event, std::string_view session_id, const base::Json& extra,
                              std::optional<std::string_view> tool_name);

// The first MiB of a captured stream, cut before the first byte that is not part of a valid
// UTF-8 sequence (a character split by the cap is dropped whole).
std::string cap_hook_output(std::string_view bytes);

// The block reason of a hook's stdout: one JSON object whose "decision" is "block" gives its
// "reason" when that is a string, else "blocked"; anything else gives nullopt.
std::optional<std::string> parse_hook_decision(std::string_view stdout_text);

// Whether a hook's matcher selects the tool: "|"-separated alternatives, each trimmed and
// matched against the whole name with "*" (any run of bytes) and "?" (one byte).
bool hook_matcher_matches(std::string_view matcher, std::string_view tool_name);
// Wildcard match of the whole text; case-sensitive, no escapes.
bool wildcard_match(std::string_view pattern, std::string_view text);

// PostToolUseFailure after a failed call, as the agent loops fire it: hooks loaded for the work
// dir (the global file alone without one); payload "tool_input" (the arguments text as a JSON
// string), "tool_response" (the result) and "error". The outcome is ignored.
void run_tool_failure_hooks(std::optional<std::filesystem::path> work_dir,
                            std::string_view tool_name, std::string_view arguments_text,
                            const base::Json& result, std::string_view error_text,
                            const HookRunOptions& options = {});

// PreCompact before a compaction: a pass without a work dir or without hooks.
HookOutcome run_pre_compact_hook(std::optional<std::filesystem::path> work_dir,
                                 uint64_t message_count, uint64_t estimated_tokens,
                                 const HookRunOptions& options = {});

}  // namespace kavrin::gate
