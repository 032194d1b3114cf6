#include "tools/git_runner.h"

#include <algorithm>
#include <array>
#include <thread>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "platform/process.h"
#include "platform/regular_file.h"

namespace kavrin::tools {

namespace {

// Every colour switch git knows; "always" in any of them would send escape sequences even
// into a pipe.
constexpr std::array<const char*, 12> kGitColourKeys = {
    "color.ui",     "color.advice",      "color.branch", "color.diff",
    "color.grep",   "color.interactive", "color.pager",  "color.push",
    "color.remote", "color.showBranch",  "color.status", "color.transport"};

// The subcommands that can show a diff, and so run an external diff or a textconv driver, or
// a diff inside a submodule.
bool git_shows_diffs(std::string_view subcommand) {
  return subcommand == "diff" || subcommand == "log" || subcommand == "show";
}

// The subcommands that compare the work tree with the index, and so run clean filters and
// look into a submodule's work tree.
bool git_reads_work_tree(std::string_view subcommand) {
  return subcommand == "status" || subcommand == "diff";
}

// An empty value that `--config-env` can name: `-c` cannot set a key whose driver name holds
// "=" (it splits at the first one), `--config-env` splits at the last.
constexpr const char* kGitEmptyVar = "KAVRIN_GIT_EMPTY";

bool is_git_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The argument list git gets for `args` (without the program name): the hardening of the header,
// with `blank_keys` set empty.
std::vector<std::string> hardened_git_args(const std::vector<std::string>& args,
                                           const std::vector<std::string>& blank_keys) {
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
  for (const std::string& key : blank_keys) {
    if (key.find('=') == std::string::npos) {
      out.push_back("-c");
      out.push_back(key + "=");
    } else {
      out.push_back("--config-env=" + key + "=" + kGitEmptyVar);
    }
  }
  if (args.empty()) return out;
  out.push_back(args.front());
  if (git_shows_diffs(args.front())) {
    out.push_back("--no-ext-diff");
    out.push_back("--no-textconv");
    out.push_back("--submodule=short");
  }
  if (git_reads_work_tree(args.front())) out.push_back("--ignore-submodules=dirty");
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

std::vector<GitConfigEntry> git_config_entries(std::string_view listing) {
  std::vector<GitConfigEntry> entries;
  while (!listing.empty()) {
    const size_t label_end = listing.find('\0');
    if (label_end == std::string_view::npos) break;
    const size_t entry_end = listing.find('\0', label_end + 1);
    if (entry_end == std::string_view::npos) break;
    GitConfigEntry e{.label = listing.substr(0, label_end)};
    std::string_view entry = listing.substr(label_end + 1, entry_end - label_end - 1);
    const size_t nl = entry.find('\n');
    e.key = entry.substr(0, nl);
    if (nl != std::string_view::npos) e.value = entry.substr(nl + 1);
    entries.push_back(e);
    listing.remove_prefix(entry_end + 1);
  }
  return entries;
}

std::string git_timeout_text(const GitLimits& limits) {
  auto secs = (limits.timeout.count() + 999) / 1000;
  return "git timed out after " + std::to_string(secs) + " s";
}

namespace {

namespace fs = std::filesystem;

// The first line git wrote to standard error that says what failed ("fatal: …", "error: …"),
// else its first line that is not blank; kept short and free of controls: it goes to the model
// and onto the screen.
class GitErrorLine {
 public:
  void feed(std::string_view chunk) {
    if (text_.size() < kKeptBytes) text_.append(chunk.substr(0, kKeptBytes - text_.size()));
  }
  std::string line() const {
    std::string_view first;
    std::string_view rest = text_;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = base::trim(rest.substr(0, nl));
      if (line.starts_with("fatal:") || line.starts_with("error:")) return clean(line);
      if (first.empty()) first = line;
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return clean(first);
  }

 private:
  static constexpr size_t kKeptBytes = 4096;
  static constexpr size_t kLongestLine = 300;
  static std::string clean(std::string_view line) {
    std::string text = base::strip_terminal_controls_one_line(base::lossy_utf8(line));
    return std::string(base::take_chars(text, kLongestLine));
  }
  std::string text_;
};

std::string git_failed_text(const std::vector<std::string>& args, int status,
                            const std::string& error_line) {
  std::string text = "git";
  if (!args.empty()) text += " " + args.front();
  text += " failed (exit " + std::to_string(status) + ")";
  if (!error_line.empty()) text += ": " + error_line;
  return text;
}

GitOutput git_failure(std::string text) {
  GitOutput out;
  out.end = GitOutput::End::Failed;
  out.failure = std::move(text);
  return out;
}

// One git run in `cwd`, on the work tree `work_tree` (none when empty), with `blank_keys` set
// empty.
GitOutput run_git_in(const fs::path& cwd, const fs::path& work_tree,
                     const std::vector<std::string>& args, const GitLimits& limits,
                     const std::vector<std::string>& blank_keys = {}) {
  platform::ProcessSpec spec;
  spec.argv = {"git"};
  std::vector<std::string> hardened = hardened_git_args(args, blank_keys);
  spec.argv.insert(spec.argv.end(), hardened.begin(), hardened.end());
  spec.cwd = cwd;
  // "-" can never be a transport's name (a URL scheme starts with a letter or digit), so no
  // transport is allowed; GIT_NO_LAZY_FETCH says the same to a git that knows it. A GIT_DIR of
  // the environment would bypass the discovery the work tree was found by.
  spec.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"},
              {"GIT_ALLOW_PROTOCOL", "-"}, {"GIT_NO_LAZY_FETCH", "1"},
              {"GIT_DIR", std::nullopt},   {"GIT_WORK_TREE", std::nullopt},
              {kGitEmptyVar, ""}};
  if (!work_tree.empty()) spec.env.emplace_back("GIT_WORK_TREE", base::path_text(work_tree));
  GitTextHead head(limits.head_chars, limits.keep_leading);
  GitErrorLine error;
  platform::RunOptions options;
  options.timeout = limits.timeout;
  options.on_stdout = [&head](std::string_view chunk) { head.feed(chunk); };
  options.on_stderr = [&error](std::string_view chunk) { error.feed(chunk); };
  // Once the head is full the rest would only be counted: git is stopped instead.
  options.cancelled = [&head] { return head.full(); };
  auto run = platform::run_process(spec, std::move(options));
  if (!run.ok()) return git_failure("git could not be started: " + run.error().message());
  GitOutput result;
  switch (run->end) {
    case platform::RunOutcome::End::TimedOut:
      result.end = GitOutput::End::TimedOut;
      result.failure = git_timeout_text(limits);
      return result;
    case platform::RunOutcome::End::Cancelled:
      head.finish(result, /*whole=*/false);
      result.end = GitOutput::End::Ok;
      return result;
    case platform::RunOutcome::End::Exited:
      result.exit_status = run->status.code_or_signal();
      if (!run->status.success()) {
        result.failure = git_failed_text(args, result.exit_status, error.line());
        return result;
      }
      head.finish(result, /*whole=*/!run->output_cut);
      result.end = GitOutput::End::Ok;
      return result;
  }
  return result;
}

fs::path git_canonical(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? fs::path() : c;
}

// The git dir a `.git` in `dir` stands for: the directory itself, or the one a `.git` file
// names; canonical, empty when neither.
fs::path git_dir_entry(const fs::path& dir) {
  const fs::path entry = dir / ".git";
  std::error_code ec;
  if (fs::is_directory(fs::status(entry, ec))) return git_canonical(entry);
  auto named = git_file_target(dir);
  return named ? git_canonical(*named) : fs::path();
}

// Whether `dir` or a folder above it holds a `.git` of any kind (git would have looked there).
bool any_git_entry_above(const fs::path& dir) {
  for (fs::path d = dir;; d = d.parent_path()) {
    if (platform::entry_kind(d / ".git") != platform::EntryKind::missing) return true;
    if (d == d.parent_path() || d.empty()) return false;
  }
}

// The filter drivers' program keys (clean, smudge, process) in a `config -z --show-scope
// --get-regexp` listing whose scope is the repository's own: anything but the user's, the
// system's and the command line's.
std::vector<std::string> own_filter_keys_of(std::string_view listing) {
  std::vector<std::string> keys;
  for (const GitConfigEntry& e : git_config_entries(listing)) {
    if (e.label == "global" || e.label == "system" || e.label == "command") continue;
    if (!e.key.ends_with(".clean") && !e.key.ends_with(".smudge") && !e.key.ends_with(".process"))
      continue;
    if (std::find(keys.begin(), keys.end(), e.key) == keys.end()) keys.emplace_back(e.key);
  }
  return keys;
}

// The repository's `filter.*` settings with their scopes, asked the way `find_git_tree` asks
// for the repository. The pattern is only the prefix: in a UTF-8 locale "." matches no byte
// that is not UTF-8, so a driver name holding one would slip past a pattern for the whole key.
GitOutput list_filter_settings(const fs::path& cwd, const fs::path& work_tree,
                               const GitLimits& limits) {
  constexpr size_t kLongestListing = 256 * 1024;
  return run_git_in(
      cwd, work_tree, {"config", "-z", "--show-scope", "--get-regexp", "^filter\\."},
      {.timeout = limits.timeout, .head_chars = kLongestListing, .keep_leading = true});
}

// Fills `tree.own_filter_keys` from the listing, or fails the tree when git did not give it
// whole. Exit 1 means no key matched.
void take_own_filter_keys(GitTree& tree, GitOutput listed) {
  if (listed.end == GitOutput::End::Failed && listed.exit_status == 1) return;
  if (!listed.ok() || listed.cut) {
    tree.kind = GitTree::Kind::Failed;
    tree.failure = listed.ok() ? git_failure(
                                     "git: the repository's filter drivers are too many "
                                     "to read")
                               : std::move(listed);
    return;
  }
  tree.own_filter_keys = own_filter_keys_of(listed.text);
  // A name that is not UTF-8 reads with a replacement character, and blanking that key would
  // leave the real one set.
  for (const std::string& key : tree.own_filter_keys) {
    if (key.find("\xEF\xBF\xBD") == std::string::npos) continue;
    tree.kind = GitTree::Kind::Failed;
    tree.failure = git_failure(
        "git: a filter driver of the repository has a name that is not "
        "UTF-8; git is not run");
    tree.own_filter_keys.clear();
    return;
  }
}

}  // namespace

std::optional<fs::path> git_file_target(const fs::path& dir) {
  constexpr size_t kLongestGitFile = 4096;
  const fs::path entry = dir / ".git";
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(entry, ec))) return std::nullopt;
  auto text = platform::read_regular_file(entry, {.max_bytes = kLongestGitFile});
  if (!text.ok()) return std::nullopt;
  std::string_view line = *text;
  line = line.substr(0, line.find('\n'));
  if (!line.starts_with("gitdir:")) return std::nullopt;
  line = base::trim(line.substr(7));
  if (line.empty()) return std::nullopt;
  fs::path named = base::path_from_text(line);
  return named.is_absolute() ? named : dir / named;
}

GitTree find_git_tree(const fs::path& work_dir, const GitLimits& limits) {
  GitTree tree;
  std::error_code ec;
  fs::path absolute = fs::absolute(work_dir, ec);
  tree.work_dir = ec ? work_dir : absolute;
  fs::path real = git_canonical(tree.work_dir);
  if (real.empty()) real = tree.work_dir;
  // The filter listing does not depend on the answer, so it runs beside the question: a start
  // waits for one git here, not two.
  GitOutput listed;
  std::jthread lister([&listed, cwd = tree.work_dir, real, limits] {
    listed = list_filter_settings(cwd, real, limits);
  });
  // Pinned to the work dir itself, so a `core.worktree` of the repository cannot fail the call.
  GitOutput asked = run_git_in(tree.work_dir, real, {"rev-parse", "--absolute-git-dir"},
                               {.timeout = limits.timeout, .head_chars = 4096});
  if (!asked.ok()) {
    // Git that cannot start, or that found no repository where there is no `.git` to find.
    const bool nothing_there = asked.end == GitOutput::End::Failed &&
                               (asked.exit_status < 0 || !any_git_entry_above(real));
    if (!nothing_there) {
      tree.kind = GitTree::Kind::Failed;
      tree.failure = std::move(asked);
    }
    return tree;
  }
  const fs::path git_dir = git_canonical(base::path_from_text(asked.text));
  for (fs::path d = real; !git_dir.empty(); d = d.parent_path()) {
    if (git_dir_entry(d) == git_dir) {
      tree.kind = GitTree::Kind::Found;
      tree.top = d;
      lister.join();
      take_own_filter_keys(tree, std::move(listed));
      return tree;
    }
    if (d == d.parent_path() || d.empty()) break;
  }
  tree.kind = GitTree::Kind::Failed;
  tree.failure =
      git_failure("git: no work tree of " + base::lossy_utf8(asked.text) + " holds the work dir");
  return tree;
}

GitOutput run_git(const GitTree& tree, const std::vector<std::string>& args,
                  const GitLimits& limits) {
  switch (tree.kind) {
    case GitTree::Kind::Found:
      return run_git_in(tree.work_dir, tree.top, args, limits, tree.own_filter_keys);
    case GitTree::Kind::Failed:
      return tree.failure;
    case GitTree::Kind::NotARepository:
      break;
  }
  // No repository, so no work tree to pin: the user's and the system's configuration only.
  return run_git_in(tree.work_dir, {}, args, limits);
}

}  // namespace kavrin::tools
