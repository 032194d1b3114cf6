// The one way Kavrin runs git: the tools, the system prompt's probes, the chat's /review and
// branch name all come through here.
//
// A repository's own configuration (and the user's) must not make git run a program, wait or
// paint its output, since much of this runs unasked and its text goes to the model. Every call
// gets `-c core.fsmonitor=false`, `-c core.hooksPath=/dev/null`, `-c log.showSignature=false`
// (that would start gpg.program), every colour switch off, `--no-pager`; `diff`, `log`
// and `show` get `--no-ext-diff --no-textconv` (diff.external, diff.<driver>.command and
// textconv drivers); the environment GIT_OPTIONAL_LOCKS=0 (no index write, so no
// post-index-change hook) and GIT_TERMINAL_PROMPT=0; stdin from /dev/null; a time limit after
// which the process group is killed. The user's identity and other settings stay as they are.
// Clean filters named in a repository's config would still run, which is why the gate asks
// about every edit of a git dir, `.gitattributes` and `.gitmodules`.
//
// Output is bounded while it is read: the first `head_chars` characters are kept, the rest is
// only counted, and git is stopped once the head is full and more text follows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::tools {

inline constexpr size_t kGitHeadChars = 40'000;

struct GitLimits {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  size_t head_chars = kGitHeadChars;
  // Only the end is trimmed (a status line's first column may be a blank that means something).
  bool keep_leading = false;
};

// One git command's outcome. `text` is the head of stdout, decoded as UTF-8, with white space
// removed at the start (unless `keep_leading`) and, when it is the whole output, at the end.
struct GitOutput {
  enum class End { Ok, Failed, TimedOut } end = End::Failed;
  std::string text;
  // `text` is only the head: the output went on for `total_chars` characters (trailing white
  // space not counted), or at least that many when git was stopped before its end.
  bool cut = false;
  bool whole = true;
  size_t total_chars = 0;
  bool ok() const { return end == End::Ok; }
};

// Ok only when git exited 0, or was stopped by Kavrin because its head was full. Standard error
// is never used.
GitOutput run_git(const std::filesystem::path& work_dir, const std::vector<std::string>& args,
                  const GitLimits& limits = {});

// Keeps the head of a text stream that arrives in pieces, counting the characters past it.
// Characters are counted as UTF-8 lead bytes, so a character is never split. `feed` runs on the
// reading thread while `full` is asked on the waiting one.
class GitTextHead {
 public:
  GitTextHead(size_t head_chars, bool keep_leading)
      : limit_(head_chars), skip_leading_(!keep_leading) {}
  void feed(std::string_view chunk);
  // The head is full and something other than white space follows it.
  bool full() const { return overflow_text_.load(std::memory_order_relaxed); }
  // The text and counts of an outcome; `whole` says whether the stream was read to its end.
  void finish(GitOutput& out, bool whole) const;

 private:
  size_t limit_;
  bool skip_leading_;
  std::string head_;
  size_t head_chars_ = 0;
  bool in_rest_ = false;
  size_t rest_chars_ = 0;
  size_t rest_trailing_spaces_ = 0;
  std::atomic<bool> overflow_text_{false};
};

}  // namespace kavrin::tools
