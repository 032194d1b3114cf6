#include "tools/git_tools.h"

#include "base/utf8.h"
#include "platform/process.h"

namespace kavrin::tools {

namespace {

constexpr const char* kNotARepository = "Not a git repository (or git not installed).";

std::string timeout_text(const GitLimits& limits) {
  auto secs = (limits.timeout.count() + 999) / 1000;
  return "git timed out after " + std::to_string(secs) + " s";
}

}  // namespace

GitOutput run_git(const std::filesystem::path& work_dir, const std::vector<std::string>& args,
                  const GitLimits& limits, bool keep_leading) {
  platform::ProcessSpec spec;
  spec.argv = {"git", "-c", "core.fsmonitor=false"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = work_dir;
  spec.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
  std::string out;
  platform::RunOptions options;
  options.timeout = limits.timeout;
  options.on_stdout = [&out](std::string_view chunk) { out.append(chunk); };
  options.on_stderr = [](std::string_view) {};  // git's own messages never reach the model
  auto run = platform::run_process(spec, std::move(options));
  GitOutput result;
  if (!run.ok()) return result;
  if (run->end == platform::RunOutcome::End::TimedOut) {
    result.end = GitOutput::End::TimedOut;
    return result;
  }
  if (run->end != platform::RunOutcome::End::Exited || !run->status.success()) return result;
  std::string text = base::lossy_utf8(out);
  result.text = keep_leading ? std::string(base::trim_end(text)) : std::string(base::trim(text));
  result.end = GitOutput::End::Ok;
  return result;
}

ToolResult git_status(const std::filesystem::path& work_dir, const GitLimits& limits) {
  std::string output;
  GitOutput branch = run_git(work_dir, {"branch", "--show-current"}, limits);
  if (branch.end == GitOutput::End::TimedOut) return tool_result_failure(timeout_text(limits));
  if (branch.ok()) output += "Branch: " + branch.text;

  // Only the end is trimmed: the first line's status column starts with a blank for a change
  // that is not staged, and trimming it would read as a staged one.
  GitOutput status = run_git(work_dir, {"status", "--short"}, limits, /*keep_leading=*/true);
  if (status.end == GitOutput::End::TimedOut) return tool_result_failure(timeout_text(limits));
  if (status.ok()) {
    if (!status.text.empty()) {
      output += "\n\nChanges:\n" + status.text;
    } else {
      output += "\nWorking tree clean";
    }
  }

  // log.showSignature in the repository's config would start its gpg.program.
  GitOutput log = run_git(
      work_dir, {"log", "--oneline", "--no-show-signature", "-" + std::to_string(kGitLogCount)},
      limits);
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

  std::vector<std::string> base_args = {"diff", "--no-ext-diff", "--no-textconv"};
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
    output = "## Diff stat\n" + stat.text + "\n\n";
    if (!diff.text.empty()) output += "## Diff\n" + truncate_diff(diff.text, kGitDiffCharLimit);
  } else if (!diff.text.empty()) {
    output = "## Diff\n" + truncate_diff(diff.text, kGitDiffCharLimit);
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
  std::string out(base::take_chars(text, limit));
  out += "\n\n... [diff truncated at " + std::to_string(limit) + " chars, total " +
         std::to_string(total) + "]";
  return out;
}

base::Result<ToolResult> git_status_tool(const base::Json&, const std::filesystem::path& work_dir) {
  return git_status(work_dir);
}

base::Result<ToolResult> git_diff_tool(const base::Json& args,
                                       const std::filesystem::path& work_dir) {
  return git_diff(args, work_dir);
}

}  // namespace kavrin::tools
