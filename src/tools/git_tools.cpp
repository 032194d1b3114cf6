#include "tools/git_tools.h"

#include "base/utf8.h"

namespace kavrin::tools {

namespace {

constexpr const char* kNotARepository = "Not a git repository (or git not installed).";

std::string timeout_text(const GitLimits& limits) {
  auto secs = (limits.timeout.count() + 999) / 1000;
  return "git timed out after " + std::to_string(secs) + " s";
}

std::string git_cut_note(std::string_view what, size_t limit, size_t total, bool whole) {
  return "\n\n... [" + std::string(what) + " truncated at " + std::to_string(limit) +
         " chars, total " + (whole ? "" : "≥ ") + std::to_string(total) + "]";
}

}  // namespace

ToolResult git_status(const std::filesystem::path& work_dir, const GitLimits& limits) {
  std::string output;
  GitOutput branch = run_git(work_dir, {"branch", "--show-current"}, limits);
  if (branch.end == GitOutput::End::TimedOut) return tool_result_failure(timeout_text(limits));
  if (branch.ok()) output += "Branch: " + branch.text;

  // Only the end is trimmed: the first line's status column starts with a blank for a change
  // that is not staged, and trimming it would read as a staged one.
  GitLimits status_limits = limits;
  status_limits.keep_leading = true;
  GitOutput status = run_git(work_dir, {"status", "--short"}, status_limits);
  if (status.end == GitOutput::End::TimedOut) return tool_result_failure(timeout_text(limits));
  if (status.ok()) {
    if (!status.text.empty()) {
      output += "\n\nChanges:\n" + git_text_with_note(status, "status", limits.head_chars);
    } else {
      output += "\nWorking tree clean";
    }
  }

  GitOutput log =
      run_git(work_dir, {"log", "--oneline", "-" + std::to_string(kGitLogCount)}, limits);
  if (log.end == GitOutput::End::TimedOut) return tool_result_failure(timeout_text(limits));
  if (log.ok() && !log.text.empty()) output += "\n\nRecent commits:\n" + log.text;

  if (output.empty()) output = kNotARepository;
  return tool_result_success(std::move(output));
}

ToolResult git_diff(const base::Json& args, const std::filesystem::path& work_dir,
                    const GitLimits& limits) {
  bool staged = false;
  std::optional<std::string> path;
  if (args.is_object()) {
    if (auto it = args.find("staged"); it != args.end() && it->is_boolean())
      staged = it->get<bool>();
    if (auto it = args.find("path"); it != args.end() && it->is_string()) {
      std::string_view p = base::trim(it->get_ref<const std::string&>());
      if (!p.empty()) path = std::string(p);
    }
  }

  // Outside a work tree `git diff` would fail and read as "no changes".
  GitOutput inside = run_git(work_dir, {"rev-parse", "--is-inside-work-tree"}, limits);
  if (inside.end == GitOutput::End::TimedOut) return tool_result_failure(timeout_text(limits));
  if (!inside.ok() || inside.text != "true") return tool_result_success(kNotARepository);

  std::vector<std::string> base_args = {"diff"};
  if (staged) base_args.push_back("--cached");
  std::vector<std::string> scope;
  if (path) scope = {"--", *path};

  std::vector<std::string> stat_args = base_args;
  stat_args.push_back("--stat");
  stat_args.insert(stat_args.end(), scope.begin(), scope.end());
  GitOutput stat = run_git(work_dir, stat_args, limits);
  if (stat.end == GitOutput::End::TimedOut) return tool_result_failure(timeout_text(limits));

  std::vector<std::string> diff_args = base_args;
  diff_args.insert(diff_args.end(), scope.begin(), scope.end());
  GitOutput diff = run_git(work_dir, diff_args, limits);
  if (diff.end == GitOutput::End::TimedOut) return tool_result_failure(timeout_text(limits));

  std::string output;
  if (!stat.text.empty()) {
    output = "## Diff stat\n" + git_text_with_note(stat, "diff stat", limits.head_chars) + "\n\n";
    if (!diff.text.empty())
      output += "## Diff\n" + git_text_with_note(diff, "diff", limits.head_chars);
  } else if (!diff.text.empty()) {
    output = "## Diff\n" + git_text_with_note(diff, "diff", limits.head_chars);
  } else if (staged) {
    output = "No staged changes.";
  } else {
    output =
        "No unstaged changes (working tree matches HEAD for this scope). Try git_status; "
        "untracked files need to be read directly.";
  }
  return tool_result_success(std::move(output));
}

std::string truncate_diff(std::string_view text, size_t limit) {
  size_t total = base::char_count(text);
  if (total <= limit) return std::string(text);
  return std::string(base::take_chars(text, limit)) + git_cut_note("diff", limit, total, true);
}

std::string git_text_with_note(const GitOutput& out, std::string_view what, size_t limit) {
  if (!out.cut) return out.text;
  return out.text + git_cut_note(what, limit, out.total_chars, out.whole);
}

base::Result<ToolResult> git_status_tool(const base::Json&, const std::filesystem::path& work_dir) {
  return git_status(work_dir);
}

base::Result<ToolResult> git_diff_tool(const base::Json& args,
                                       const std::filesystem::path& work_dir) {
  return git_diff(args, work_dir);
}

}  // namespace kavrin::tools
