// The user's hook commands: the eleven events they attach to, the two hooks.json files (global
// in the configuration directory, workspace in <work dir>/.kavrin) and the listing of /hooks.
// Nothing is cached: callers load both files again before every event, so an edit takes effect
// at the next event.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/workspace_files.h"

namespace kavrin::gate {

// The order is the index of a HooksFile's lists and of the listing; the name is the JSON key.
enum class HookEvent {
  PreToolUse = 0,
  PostToolUse = 1,
  Stop = 2,
  SessionStart = 3,
  SessionEnd = 4,
  UserPromptSubmit = 5,
  Notification = 6,
  SubagentStop = 7,
  PreCompact = 8,
  PostToolUseFailure = 9,
  PermissionRequest = 10,
};
inline constexpr size_t kHookEventCount = 11;

std::string_view hook_event_name(HookEvent event);
// Exact, case-sensitive; nullopt for any other text.
std::optional<HookEvent> hook_event_from_name(std::string_view name);
// PreToolUse, PostToolUse, PostToolUseFailure and PermissionRequest: the only events whose
// hooks are filtered by their matcher.
bool hook_event_uses_matcher(HookEvent event);

struct HookSpec {
  std::string command;                 // given to /bin/bash -c as one argument
  std::optional<std::string> matcher;  // absent and null both mean "every tool"
  bool operator==(const HookSpec&) const = default;
};

struct HooksFile {
  std::array<std::vector<HookSpec>, kHookEventCount> events;  // file order inside each list

  const std::vector<HookSpec>& of(HookEvent e) const { return events[static_cast<size_t>(e)]; }
  std::vector<HookSpec>& of(HookEvent e) { return events[static_cast<size_t>(e)]; }
  bool empty() const;
  bool operator==(const HooksFile&) const = default;
};

struct LoadedHooks {
  HooksFile global;     // empty when missing or ignored
  HooksFile workspace;  // empty without a work dir, or when missing or ignored

  // Whether either half lists a hook for the event; callers skip an event without any.
  bool has(HookEvent event) const;
};

// The format: an object keyed by event name (other keys ignored, each event key at most once),
// each value an array of {"command": string, "matcher": string|null} (other members ignored);
// or an array of up to eleven such arrays in event order, and a hook as [command, matcher].
// Strict otherwise: a byte-order mark, trailing text, a null list or a hook without command is
// an error naming its line and column.
base::Result<HooksFile> parse_hooks_file(std::string_view text);

// The hooks in the bytes read of the file at `path` (nothing when it was missing or skipped by
// the capped reader of platform/root_file.h); nullopt too when they are invalid (warning
// "invalid hooks file, ignored" with `path` and `error`, target kavrin::hooks).
std::optional<HooksFile> hooks_from_bytes(const std::optional<std::string>& bytes,
                                          const std::filesystem::path& path);

// <config dir>/hooks.json, then <work dir>/.kavrin/hooks.json when a work dir is given (an
// empty one counts as none) and trusted for the very bytes parsed (config::workspace_trusted
// over this read of hooks.json and one of settings.json; `read` reads them, the root-file
// reader by default). Never fails.
LoadedHooks load_hooks(std::optional<std::filesystem::path> work_dir,
                       const config::WorkspaceFileReader& read = {});
std::filesystem::path global_hooks_path();
std::filesystem::path workspace_hooks_path(const std::filesystem::path& work_dir);

// The /hooks listing: per event with hooks, "  NAME：", then "    [全局] CMD" and
// "    [工作区] CMD" lines; "  （未配置任何 hooks）" when there is none.
std::string format_hooks_listing(const HooksFile& global, const HooksFile* workspace);

}  // namespace kavrin::gate
