// The one way Kavrin runs git: the tools, the system prompt's probes, the chat's /review and
// branch name, and the gate's look at git's configuration files all come through here.
//
// A repository's own configuration (and the user's) must not make git run a program, wait,
// paint its output or look at files outside the work dir, since much of this runs unasked and
// its text goes to the model. Every call gets `-c core.fsmonitor=false`,
// `-c core.hooksPath=/dev/null`, `-c log.showSignature=false` (that would start gpg.program),
// every colour switch off, `--no-pager`; `diff`, `log` and `show` get
// `--no-ext-diff --no-textconv` (diff.external, diff.<driver>.command and textconv drivers);
// the environment GIT_OPTIONAL_LOCKS=0 (no index write, so no post-index-change hook),
// GIT_TERMINAL_PROMPT=0, and no transport at all: GIT_ALLOW_PROTOCOL names none (it overrides
// every protocol.*.allow of a config), so a partial clone's lazy fetch cannot start
// core.sshCommand, remote.*.uploadpack, a credential helper or core.askPass; stdin from
// /dev/null; a time limit after which the process group is killed. The user's identity and
// other settings stay as they are.
//
// Filter drivers: `status` and `diff` run a file's clean filter (or its long-running `process`)
// whenever the file's stat data differ from the index, which is every file of an unpacked
// archive. `find_git_tree` asks git once which `filter.<name>.clean`, `.smudge` and `.process`
// the repository's own configuration sets (its local and worktree files and whatever they
// include), and every run sets exactly those keys empty, so none of those programs starts; a
// driver the user or the system defines keeps working unless the repository redefines that key.
// A file that needs the repository's own clean filter then shows as modified. Submodules have
// their own configuration, which git would read in a child git: `status` and `diff` get
// `--ignore-submodules=dirty` (a submodule whose commit moved is still listed, its work tree
// is not looked into) and the diffing commands `--submodule=short` (no diff run inside one).
// The gate still asks about every edit of a git dir, `.gitattributes`, `.gitmodules` and the
// configuration files git reads.
//
// Git runs only on the work tree that holds the work dir: `find_git_tree` finds the top the way
// git's discovery does but without the repository's `core.worktree`, and every run pins it
// through GIT_WORK_TREE, so a repository cannot point git at a folder elsewhere.
//
// Output is bounded while it is read: the first `head_chars` characters are kept, the rest is
// only counted, and git is stopped once the head is full and more text follows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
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
  // Not ok: what went wrong, for the model and the screen: "git diff failed (exit 128): fatal:
  // …" (git's status and the first line it wrote to standard error, controls removed), "git
  // timed out after 30 s", "git could not be started: …".
  std::string failure;
  int exit_status = -1;  // git's status when it ran to its end; -1 when it did not start
  // `text` is only the head: the output went on for `total_chars` characters (trailing white
  // space not counted), or at least that many when git was stopped before its end.
  bool cut = false;
  bool whole = true;
  size_t total_chars = 0;
  bool ok() const { return end == End::Ok; }
};

// Where git works for a work dir.
struct GitTree {
  enum class Kind {
    NotARepository,  // no `.git` on the way up from the work dir, or no git to run
    Found,
    Failed,  // git failed to say, or the work dir lies in no work tree (inside a git dir)
  } kind = Kind::NotARepository;
  std::filesystem::path work_dir;  // absolute; git's current directory
  std::filesystem::path top;       // Found: the work tree git is pinned to (holds work_dir)
  GitOutput failure;               // Failed: what went wrong (`failure.failure` says it)
  // Found: the filter drivers' program keys ("filter.x.clean") the repository's own
  // configuration sets; every run sets them empty.
  std::vector<std::string> own_filter_keys;
  bool found() const { return kind == Kind::Found; }
};

// The git dir a `.git` file in `dir` names ("gitdir: PATH" on its first line, PATH relative
// to `dir`), as written: neither normalised nor resolved. Nothing when the `.git` there is not a
// regular file (links followed) of at most 4096 bytes, or names no path.
std::optional<std::filesystem::path> git_file_target(const std::filesystem::path& dir);

// Asks git for the repository of `work_dir` (with the work tree pinned to the work dir, so
// the repository's `core.worktree` plays no part), then takes as top the nearest folder on the
// way up whose `.git` (a directory, or a file naming one) is that repository; then for the
// filter drivers its own configuration sets. A listing git fails to give, or one too long to
// read whole, fails the tree: git would run programs nobody has looked at.
GitTree find_git_tree(const std::filesystem::path& work_dir, const GitLimits& limits = {});

// Runs git in `tree.work_dir` on the work tree `tree.top`. Ok only when git exited 0, or was
// stopped by Kavrin because its head was full; standard error gives only the failure's line.
// A tree that failed gives its failure without running git; outside a repository git runs
// with no work tree (what it reads then is the user's and the system's configuration).
GitOutput run_git(const GitTree& tree, const std::vector<std::string>& args,
                  const GitLimits& limits = {});

// One entry of a `config -z --get-regexp` listing with `--show-origin` or `--show-scope`: that
// label, the key, and the value (none for a key written without one).
struct GitConfigEntry {
  std::string_view label;
  std::string_view key;
  std::optional<std::string_view> value;
};

// The entries of such a listing ("LABEL\0KEY\nVALUE\0", "LABEL\0KEY\0" for a key without a
// value); an unfinished last one (a listing cut short) is left out.
std::vector<GitConfigEntry> git_config_entries(std::string_view listing);

// "git timed out after N s" (whole seconds, rounded up).
std::string git_timeout_text(const GitLimits& limits);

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
