// The read-only git tools: git_status (branch, short status, five recent commits) and git_diff
// (statistics and diff of the working tree or the index, optionally one path).
//
// They run git through the one git runner (`git_runner.h`), which keeps a repository's
// configuration from starting programs, pins the work tree, bounds what is read and stops a git
// that hangs. Outside a repository both answer "Not a git repository (or git not installed)."; a
// git that fails is a failed result naming the command, git's status and its first error line
// ("git diff failed (exit 128): fatal: …"), or "git timed out after 30 s": a failure never
// reads as "no changes".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "tools/git_runner.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr size_t kGitDiffCharLimit = kGitHeadChars;
inline constexpr int kGitLogCount = 5;

// "Branch: {}", then "\n\nChanges:\n{}" or "\nWorking tree clean", then
// "\n\nRecent commits:\n{}" (left out before the first commit). The first status line keeps
// its leading blank (" M" differs from "M ").
ToolResult git_status(const std::filesystem::path& work_dir, const GitLimits& limits = {});

// "staged" (only JSON true) adds --cached; "path" (a string, trimmed, blank ignored) scopes it
// after "--". Outside a repository: "Not a git repository (or git not installed).".
ToolResult git_diff(const base::Json& args, const std::filesystem::path& work_dir,
                    const GitLimits& limits = {});

// Whether HEAD names no commit yet (a new repository): its log is empty, not failed.
bool git_head_unborn(const GitTree& tree, const GitLimits& limits);

// The first `limit` characters and "\n\n... [diff truncated at {limit} chars, total {n}]" when
// the text is longer.
std::string truncate_diff(std::string_view text, size_t limit);

// The text of a git run, followed by "\n\n... [{what} truncated at {limit} chars, total {n}]"
// when it was cut ("total ≥ {n}" when git was stopped before its end); `limit` is the head
// size the run was given. /review and git_diff say it alike.
std::string git_text_with_note(const GitOutput& out, std::string_view what, size_t limit);

// The executors the dispatcher calls.
base::Result<ToolResult> git_status_tool(const base::Json& args,
                                         const std::filesystem::path& work_dir);
base::Result<ToolResult> git_diff_tool(const base::Json& args,
                                       const std::filesystem::path& work_dir);

}  // namespace kavrin::tools
