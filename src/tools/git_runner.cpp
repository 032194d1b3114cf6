#include "tools/git_runner.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "platform/process.h"

namespace kavrin::tools {

namespace {

// Every colour switch git knows; "always" in any of them would send escape sequences even
// into a pipe.
constexpr std::array<const char*, 12> kGitColourKeys = {
    "color.ui",     "color.advice",      "color.branch", "color.diff",
    "color.grep",   "color.interactive", "color.pager",  "color.push",
    "color.remote", "color.showBranch",  "color.status", "color.transport"};

// The subcommands that can show a diff, and so run an external diff or a textconv driver.
bool git_shows_diffs(std::string_view subcommand) {
  return subcommand == "diff" || subcommand == "log" || subcommand == "show";
}

bool is_git_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The argument list git gets for `args` (without the program name): the hardening of the header.
std::vector<std::string> hardened_git_args(const std::vector<std::string>& args) {
  std::vector<std::string> out = {"--no-pager",
                                  "-c",
                                  "core.fsmonitor=false",
                                  "-c",
                                  "core.hooksPath=/dev/null",
                                  "-c",
                                  "log.showSignature=false"};
  for (const char* key : kGitColourKeys) {
    out.push_back("-c");
    out.push_back(std::string(key) + "=false");
  }
  if (args.empty()) return out;
  out.push_back(args.front());
  if (git_shows_diffs(args.front())) {
    out.push_back("--no-ext-diff");
    out.push_back("--no-textconv");
  }
  out.insert(out.end(), args.begin() + 1, args.end());
  return out;
}

}  // namespace

void GitTextHead::feed(std::string_view chunk) {
  for (char c : chunk) {
    if (skip_leading_ && head_.empty() && is_git_space(c)) continue;
    const bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (!in_rest_) {
      if (!lead) {
        head_.push_back(c);  // the rest of the head's last character
        continue;
      }
      if (head_chars_ < limit_) {
        head_.push_back(c);
        ++head_chars_;
        continue;
      }
      in_rest_ = true;
    }
    if (!lead) continue;
    ++rest_chars_;
    if (is_git_space(c)) {
      ++rest_trailing_spaces_;
    } else {
      rest_trailing_spaces_ = 0;
      overflow_text_.store(true, std::memory_order_relaxed);
    }
  }
}

void GitTextHead::finish(GitOutput& out, bool whole) const {
  std::string text = base::lossy_utf8(head_);
  std::string_view view = text;
  if (skip_leading_) view = base::trim_start(view);
  out.whole = whole;
  if (!full()) {
    // Nothing but white space after the head: the trimmed head is all there is.
    out.text = std::string(base::trim_end(view));
    out.total_chars = base::char_count(out.text);
    out.cut = false;
    return;
  }
  out.text = std::string(view);
  out.total_chars = base::char_count(out.text) + rest_chars_ - (whole ? rest_trailing_spaces_ : 0);
  out.cut = true;
}

GitOutput run_git(const std::filesystem::path& work_dir, const std::vector<std::string>& args,
                  const GitLimits& limits) {
  platform::ProcessSpec spec;
  spec.argv = {"git"};
  std::vector<std::string> hardened = hardened_git_args(args);
  spec.argv.insert(spec.argv.end(), hardened.begin(), hardened.end());
  spec.cwd = work_dir;
  spec.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
  GitTextHead head(limits.head_chars, limits.keep_leading);
  platform::RunOptions options;
  options.timeout = limits.timeout;
  options.on_stdout = [&head](std::string_view chunk) { head.feed(chunk); };
  options.on_stderr = [](std::string_view) {};  // git's own messages never reach the model
  // Once the head is full the rest would only be counted: git is stopped instead.
  options.cancelled = [&head] { return head.full(); };
  auto run = platform::run_process(spec, std::move(options));
  GitOutput result;
  if (!run.ok()) return result;
  switch (run->end) {
    case platform::RunOutcome::End::TimedOut:
      result.end = GitOutput::End::TimedOut;
      return result;
    case platform::RunOutcome::End::Cancelled:
      head.finish(result, /*whole=*/false);
      result.end = GitOutput::End::Ok;
      return result;
    case platform::RunOutcome::End::Exited:
      if (!run->status.success()) return result;
      head.finish(result, /*whole=*/!run->output_cut);
      result.end = GitOutput::End::Ok;
      return result;
  }
  return result;
}

}  // namespace kavrin::tools
