// The read-only git tools: git_status (branch, short status, five recent commits) and git_diff
// (statistics and diff of the working tree or the index, optionally one path).
//
// These run unasked, so a repository's own configuration must not make them run programs or
// wait: git gets `-c core.fsmonitor=false`, diffs `--no-ext-diff --no-textconv`, the log
// `--no-show-signature` (log.showSignature would start gpg.program), the environment
// GIT_OPTIONAL_LOCKS=0 and GIT_TERMINAL_PROMPT=0, stdin from /dev/null, and a time
// limit (30 s) after which its process group is killed and the tool answers
// "git timed out after 30 s" as a failed result. Clean filters named in .git/config would still
// run, which is why the gate asks about every edit inside .git/.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr size_t kGitDiffCharLimit = 40'000;
inline constexpr int kGitLogCount = 5;

struct GitLimits {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

// One git command's outcome: its stdout (decoded as UTF-8, trailing white space removed, and
// leading white space too unless `keep_leading` was asked), nothing when git could not start or
// failed, or a timeout.
struct GitOutput {
  enum class End { Ok, Failed, TimedOut } end = End::Failed;
  std::string text;
  bool ok() const { return end == End::Ok; }
};
GitOutput run_git(const std::filesystem::path& work_dir, const std::vector<std::string>& args,
                  const GitLimits& limits = {}, bool keep_leading = false);

// "Branch: {}", then "\n\nChanges:\n{}" or "\nWorking tree clean", then
// "\n\nRecent commits:\n{}"; "Not a git repository (or git not installed)." when git gave
// nothing. The first status line keeps its leading blank (" M" differs from "M ").
ToolResult git_status(const std::filesystem::path& work_dir, const GitLimits& limits = {});

// "staged" (only JSON true) adds --cached; "path" (a string, trimmed, blank ignored) scopes it
// after "--". Outside a repository: "Not a git repository (or git not installed).".
ToolResult git_diff(const base::Json& args, const std::filesystem::path& work_dir,
                    const GitLimits& limits = {});

// The first `limit` characters and "\n\n... [diff truncated at {limit} chars, total {n}]" when
// the text is longer.
std::string truncate_diff(std::string_view text, size_t limit);

// The executors the dispatcher calls.
base::Result<ToolResult> git_status_tool(const base::Json& args,
                                         const std::filesystem::path& work_dir);
base::Result<ToolResult> git_diff_tool(const base::Json& args,
                                       const std::filesystem::path& work_dir);

}  // namespace kavrin::tools
