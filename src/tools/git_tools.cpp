/*
 * Builds the git_status and git_diff tool texts from find_git_tree and run_git. Each call first
 * finds the tree: outside a repository it succeeds with a notice, and any other tree failure ends
 * the call with that tree's failure text. Each further git run that fails also ends the call with
 * its failure text, except a log of a repository with no commits. Output that git_runner cut short
 * gets a truncation note.
 */
#include "tools/git_tools.h"

#include "base/utf8.h"

namespace kavrin::tools {

namespace {

constexpr const char* kNotARepository = "Not a git repository (or git not installed).";

// Example: ("diff", 40000, 52000, false) gives "\n\n... [diff truncated at 40000 chars, total ≥
// 52000]"; the "≥ " marks a total that is only a lower bound because git was stopped before its
// end.
std::string git_cut_note(std::string_view what, size_t limit, size_t total, bool whole) {
  return "\n\n... [" + std::string(what) + " truncated at " + std::to_string(limit) +
         " chars, total " + (whole ? "" : "≥ ") + std::to_string(total) + "]";
}

}  // namespace

ToolResult git_status(const std::filesystem::path& work_dir, const GitLimits& limits) {
  GitTree tree = find_git_tree(work_dir, limits);
  if (tree.kind == GitTree::Kind::NotARepository) return tool_result_success(kNotARepository);
  if (!tree.found()) return tool_result_failure(tree.failure.failure);

  GitOutput branch = run_git(tree, {"branch", "--show-current"}, limits);
  if (!branch.ok()) return tool_result_failure(branch.failure);
  // `branch --show-current` prints nothing on a detached HEAD, which leaves "Branch: " with no
  // name after it.
  std::string output = "Branch: " + branch.text;

  // Only the end is trimmed: the first line's status column starts with a blank for a change
  // that is not staged, and trimming it would read as a staged one.
  GitLimits status_limits = limits;
  status_limits.keep_leading = true;
  GitOutput status = run_git(tree, {"status", "--short"}, status_limits);
  if (!status.ok()) return tool_result_failure(status.failure);
  if (!status.text.empty()) {
    output += "\n\nChanges:\n" + git_text_with_note(status, "status", limits.head_chars);
  } else {
    output += "\nWorking tree clean";
  }

  GitOutput log = run_git(tree, {"log", "--oneline", "-" + std::to_string(kGitLogCount)}, limits);
  if (log.ok()) {
    if (!log.text.empty()) output += "\n\nRecent commits:\n" + log.text;
  } else if (log.end == GitOutput::End::TimedOut || !git_head_unborn(tree, limits)) {
    return tool_result_failure(log.failure);
  }
  return tool_result_success(std::move(output));
}

ToolResult git_diff(const base::Json& args, const std::filesystem::path& work_dir,
                    const GitLimits& limits) {
  bool staged = false;
  std::optional<std::string> path;
  if (args.is_object()) {
    // A missing or non-boolean "staged" stays false; a path that is blank after trimming means the
    // whole tree.
    if (auto it = args.find("staged"); it != args.end() && it->is_boolean())
      staged = it->get<bool>();
    if (auto it = args.find("path"); it != args.end() && it->is_string()) {
      std::string_view p = base::trim(it->get_ref<const std::string&>());
      if (!p.empty()) path = std::string(p);
    }
  }

  GitTree tree = find_git_tree(work_dir, limits);
  if (tree.kind == GitTree::Kind::NotARepository) return tool_result_success(kNotARepository);
  if (!tree.found()) return tool_result_failure(tree.failure.failure);

  std::vector<std::string> base_args = {"diff"};
  if (staged) base_args.push_back("--cached");
  std::vector<std::string> scope;
  // "--" makes git read the path as a path even when it looks like an option or a revision.
  if (path) scope = {"--", *path};

  std::vector<std::string> stat_args = base_args;
  stat_args.push_back("--stat");
  stat_args.insert(stat_args.end(), scope.begin(), scope.end());
  GitOutput stat = run_git(tree, stat_args, limits);
  if (!stat.ok()) return tool_result_failure(stat.failure);

  std::vector<std::string> diff_args = base_args;
  diff_args.insert(diff_args.end(), scope.begin(), scope.end());
  GitOutput diff = run_git(tree, diff_args, limits);
  if (!diff.ok()) return tool_result_failure(diff.failure);

  std::string output;
  // The stat section, when present, comes before the diff; each section carries its own truncation
  // note.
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

bool git_head_unborn(const GitTree& tree, const GitLimits& limits) {
  GitOutput head = run_git(tree, {"rev-parse", "-q", "--verify", "HEAD"}, limits);
  // `rev-parse -q --verify HEAD` exits 1 when HEAD does not resolve. A timeout or a git that could
  // not start leaves exit_status at -1 and counts as not unborn.
  return !head.ok() && head.exit_status == 1;
}

// Counts UTF-8 characters: with limit 10, a 25-character text keeps its first 10 characters and
// the note says "total 25", marked whole because the full text was at hand.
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
