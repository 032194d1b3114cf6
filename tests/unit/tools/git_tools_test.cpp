#include "tools/git_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/test_util.h"

namespace kavrin::tools {
namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr const char* kNotARepo = "Not a git repository (or git not installed).";

// A temporary repository on branch main, with git's user-level configuration kept out.
class Repo {
 public:
  Repo() { git({"init", "-q", "-b", "main"}); }

  std::string git(const std::vector<std::string>& args) const {
    platform::ProcessSpec spec;
    spec.argv = {"git"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = dir_.path();
    spec.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"},
                {"GIT_AUTHOR_NAME", "t"},           {"GIT_AUTHOR_EMAIL", "t@example.com"},
                {"GIT_COMMITTER_NAME", "t"},        {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    auto r = platform::run_capture(spec, 30s);
    EXPECT_TRUE(r.ok() && r->outcome.status.success())
        << "git " << args[0] << ": " << (r.ok() ? r->err : r.error().message());
    return r.ok() ? r->out : "";
  }
  void commit(const std::string& file, const std::string& content, const std::string& message) {
    write(file, content);
    git({"add", "--", file});
    git({"commit", "-q", "-m", message});
  }
  void write(const std::string& file, const std::string& content) const {
    dir_.write(file, content);
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

std::string run_diff(const Repo& repo, const Json& args) {
  return git_diff(args, repo.path()).output;
}

TEST(GitStatus, CleanRepositoryListsFiveCommits) {
  Repo repo;
  for (int i = 1; i <= 6; ++i)
    repo.commit("a.txt", std::to_string(i), "change " + std::to_string(i));
  ToolResult r = git_status(repo.path());
  EXPECT_TRUE(r.success);
  std::string head = "Branch: main\nWorking tree clean\n\nRecent commits:\n";
  ASSERT_TRUE(r.output.starts_with(head)) << r.output;
  std::string commits = r.output.substr(head.size());
  EXPECT_EQ(std::count(commits.begin(), commits.end(), '\n'), 4) << commits;
  EXPECT_NE(commits.find(" change 6"), std::string::npos);
  EXPECT_EQ(commits.find(" change 1"), std::string::npos);
}

TEST(GitStatus, DetachedHeadAndUnstagedChangeKeepTheStatusColumn) {
  Repo repo;
  repo.commit("a.txt", "1\n", "first");
  repo.git({"checkout", "-q", "--detach"});
  repo.write("a.txt", "2\n");
  repo.write("new.txt", "n\n");
  ToolResult r = git_status(repo.path());
  // " M": changed in the work tree, not staged; "M " would read as staged.
  EXPECT_TRUE(
      r.output.starts_with("Branch: \n\nChanges:\n M a.txt\n?? new.txt\n\nRecent commits:\n"))
      << r.output;
}

TEST(GitTools, OutsideARepositoryBothSaySo) {
  test::TempDir plain;
  EXPECT_EQ(git_status(plain.path()).output, kNotARepo);
  EXPECT_EQ(git_diff(Json::object(), plain.path()).output, kNotARepo);
  EXPECT_EQ(git_diff({{"staged", true}}, plain.path()).output, kNotARepo);
  EXPECT_TRUE(git_diff(Json::object(), plain.path()).success);
}

TEST(GitDiff, StagedAndPathScopes) {
  Repo repo;
  repo.commit("a.txt", "a\n", "first");
  repo.commit("b.txt", "b\n", "second");
  repo.write("a.txt", "a2\n");
  repo.git({"add", "a.txt"});
  repo.write("b.txt", "b2\n");

  std::string staged = run_diff(repo, {{"staged", true}});
  EXPECT_TRUE(staged.starts_with("## Diff stat\na.txt | 2 +-\n")) << staged;
  EXPECT_NE(staged.find("\n\n## Diff\ndiff --git a/a.txt b/a.txt\n"), std::string::npos);
  EXPECT_EQ(staged.find("b.txt"), std::string::npos);

  // "true" as a string is not the boolean; the path is trimmed.
  std::string scoped = run_diff(repo, {{"staged", "true"}, {"path", "  b.txt \t"}});
  EXPECT_NE(scoped.find("+b2"), std::string::npos) << scoped;
  EXPECT_EQ(scoped.find("a.txt"), std::string::npos);

  EXPECT_EQ(run_diff(repo, {{"path", "   "}}).find("## Diff stat\n"), 0u);
  EXPECT_EQ(run_diff(repo, {{"staged", true}, {"path", "b.txt"}}), "No staged changes.");
  repo.git({"checkout", "-q", "--", "b.txt"});
  EXPECT_EQ(run_diff(repo, {{"path", "b.txt"}}),
            "No unstaged changes (working tree matches HEAD for this scope). Try git_status; "
            "untracked files need to be read directly.");
}

TEST(GitDiff, LongDiffIsCutAtFortyThousandCharacters) {
  Repo repo;
  repo.commit("big.txt", "x\n", "first");
  std::string line;
  for (int i = 0; i < 50'000; ++i) line += "é";  // two bytes, one character
  repo.write("big.txt", line + "\n");
  std::string out = run_diff(repo, Json::object());
  size_t at = out.find("## Diff\n");
  ASSERT_NE(at, std::string::npos) << out.substr(0, 300);
  std::string diff = out.substr(at + 8);
  size_t note = diff.find("\n\n... [diff truncated at 40000 chars, total ");
  ASSERT_NE(note, std::string::npos);
  EXPECT_EQ(base::char_count(diff.substr(0, note)), 40'000u);
  EXPECT_TRUE(diff.ends_with("]"));
}

// A diff far longer than the head: git is stopped once the head is full, and the note says
// the total is a lower bound.
TEST(GitDiff, AHugeDiffStopsGitOnceTheHeadIsFull) {
  Repo repo;
  repo.commit("big.txt", "x\n", "first");
  std::string lines;
  for (int i = 0; i < 400'000; ++i) lines += "line " + std::to_string(i) + "\n";
  repo.write("big.txt", lines);
  std::string out = run_diff(repo, Json::object());
  size_t note = out.find("\n\n... [diff truncated at 40000 chars, total ≥ ");
  ASSERT_NE(note, std::string::npos) << out.substr(out.size() - std::min<size_t>(out.size(), 200));
  size_t total = std::stoul(
      out.substr(note + std::string("\n\n... [diff truncated at 40000 chars, total ≥ ").size()));
  EXPECT_GT(total, 40'000u);
  EXPECT_LT(total, lines.size());
}

TEST(GitTextHead, KeepsTheHeadAndCountsTheRest) {
  struct Case {
    std::vector<std::string> chunks;
    size_t limit;
    bool keep_leading;
    bool whole;
    std::string text;
    bool cut;
    size_t total;
  };
  const Case cases[] = {
      {{"  ab", "c \n"}, 10, false, true, "abc", false, 3},
      {{"  ab", "c \n"}, 10, true, true, "  abc", false, 5},
      // White space past the head is trimmed, so the text is whole.
      {{"abc", "  \n\n"}, 3, false, true, "abc", false, 3},
      {{"abcd", "ef \n"}, 3, false, true, "abc", true, 6},
      {{"abcd", "ef"}, 3, false, false, "abc", true, 6},
      // A character is never split, whatever the pieces.
      {{"\xc3", "\xa9\xc3\xa9", "\xc3\xa9z"}, 2, false, true, "éé", true, 4},
  };
  for (const Case& c : cases) {
    GitTextHead head(c.limit, c.keep_leading);
    for (const auto& chunk : c.chunks) head.feed(chunk);
    EXPECT_EQ(head.full(), c.cut) << c.text;
    GitOutput out;
    head.finish(out, c.whole);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.cut, c.cut) << c.text;
    EXPECT_EQ(out.total_chars, c.total) << c.text;
    EXPECT_EQ(out.whole, c.whole);
  }
}

TEST(GitText, TheNoteSaysWhetherTheEndWasRead) {
  GitOutput out{
      .end = GitOutput::End::Ok, .text = "abc", .cut = true, .whole = false, .total_chars = 70000};
  EXPECT_EQ(git_text_with_note(out, "diff", 3),
            "abc\n\n... [diff truncated at 3 chars, total ≥ 70000]");
  out.whole = true;
  EXPECT_EQ(git_text_with_note(out, "status", 3),
            "abc\n\n... [status truncated at 3 chars, total 70000]");
  out.cut = false;
  EXPECT_EQ(git_text_with_note(out, "diff", 3), "abc");
}

TEST(TruncateDiff, CountsCharacters) {
  std::string text;
  for (int i = 0; i < 50'000; ++i) text += "é";
  std::string cut = truncate_diff(text, 40'000);
  EXPECT_EQ(cut, text.substr(0, 80'000) + "\n\n... [diff truncated at 40000 chars, total 50000]");
  EXPECT_EQ(truncate_diff("abc", 3), "abc");
}

// A repository's configuration names programs that plain git runs; the tools run none of them.
TEST(GitTools, RepositoryConfigurationStartsNoProgram) {
  Repo repo;
  auto marker = repo.path() / "ran";
  auto script = repo.path() / "prog.sh";
  // Records every start; as a gpg program it also signs, reading all git sends first (git
  // fails the signing when it cannot write the whole payload to an early exit).
  repo.write("prog.sh", "#!/bin/sh\necho \"$*\" >> '" + marker.string() +
                            "'\ncase \"$*\" in *-bsau*)\n"
                            "  cat > /dev/null\n"
                            "  echo '[GNUPG:] SIG_CREATED D 1 8 00 1 X' >&2\n"
                            "  printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nx\\n"
                            "-----END PGP SIGNATURE-----\\n';;\nesac\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  repo.write(".gitattributes", "*.txt diff=conv\n");
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt", ".gitattributes"});
  repo.git({"-c", "gpg.program=" + script.string(), "commit", "-q", "-S", "-m", "signed"});
  for (const char* key : {"core.fsmonitor", "diff.external", "diff.conv.textconv", "gpg.program"})
    repo.git({"config", key, script.string()});
  repo.git({"config", "log.showSignature", "true"});
  repo.write("a.txt", "changed\n");

  // Plain git runs them.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"status", "--short"}, {"log", "--oneline", "-1"}}) {
    std::filesystem::remove(marker);
    repo.git(args);
    ASSERT_TRUE(std::filesystem::exists(marker)) << "plain git " << args[0];
  }
  std::filesystem::remove(marker);

  std::string status = git_status(repo.path()).output;
  EXPECT_NE(status.find(" M a.txt"), std::string::npos) << status;
  EXPECT_NE(status.find(" signed"), std::string::npos) << status;
  std::string diff = git_diff(Json::object(), repo.path()).output;
  EXPECT_NE(diff.find("+changed"), std::string::npos) << diff;
  EXPECT_FALSE(std::filesystem::exists(marker)) << test::read_file(marker);
}

// Filter drivers of the repository that `-c` cannot name (a driver name holding "=") or that
// dots split, and one in a work tree's own configuration: plain git starts them for a file whose
// stat data differ from the index, the tools start none. A name that is not UTF-8 cannot be
// named back to git, so git does not run at all.
TEST(GitTools, RepositoryFilterDriversStartNoProgram) {
  struct Row {
    std::string name;
    bool in_worktree_config;
  } rows[] = {{"x", false}, {"a=b", false}, {"a.b", false}, {"w", true}, {"\xff", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Repo repo;
    repo.write(".gitattributes", "* filter=" + row.name + "\n");
    repo.git({"add", ".gitattributes"});
    repo.commit("a.txt", "a\n", "first");
    auto marker = repo.path() / ".git" / "ran";
    std::vector<std::string> set = {"config"};
    if (row.in_worktree_config) {
      repo.git({"config", "extensions.worktreeConfig", "true"});
      set.push_back("--worktree");
    }
    set.insert(set.end(), {"filter." + row.name + ".clean",
                           "sh -c 'echo ran >> \"" + marker.string() + "\"; cat'"});
    repo.git(set);
    auto stale = [&, n = 0]() mutable {
      std::filesystem::last_write_time(repo.path() / "a.txt",
                                       std::filesystem::file_time_type::clock::now() - ++n * 1h);
    };
    stale();
    repo.git({"status", "--short"});
    ASSERT_TRUE(std::filesystem::exists(marker)) << "plain git ran no driver";
    std::filesystem::remove(marker);

    stale();
    ToolResult status = git_status(repo.path());
    ToolResult diff = git_diff(Json::object(), repo.path());
    EXPECT_FALSE(std::filesystem::exists(marker)) << test::read_file(marker);
    if (row.name == "\xff") {
      EXPECT_FALSE(status.success);
      EXPECT_NE(status.output.find("not UTF-8"), std::string::npos) << status.output;
      continue;
    }
    EXPECT_EQ(status.output.rfind("Branch: main\nWorking tree clean", 0), 0u) << status.output;
    EXPECT_TRUE(diff.success) << diff.output;
  }
}

// The work tree is found the way git's discovery finds it, without the repository's
// core.worktree: from a subfolder, through a `.git` file (a linked work tree), from inside the
// git dir (the work tree above holds it), with a core.worktree naming another folder.
TEST(FindGitTree, TheTopHoldsTheWorkDirWhateverCoreWorktreeSays) {
  Repo repo;
  repo.commit("a.txt", "one\n", "first");
  repo.write("sub/b.txt", "two\n");
  test::TempDir elsewhere;
  repo.git({"worktree", "add", "-q", (elsewhere / "linked").string()});
  const auto top = std::filesystem::canonical(repo.path());
  const auto linked = std::filesystem::canonical(elsewhere / "linked");
  repo.git({"config", "core.worktree", elsewhere.path().string()});
  struct Row {
    std::filesystem::path work_dir;
    GitTree::Kind kind;
    std::filesystem::path top;
  } rows[] = {
      {repo.path(), GitTree::Kind::Found, top},
      {repo.path() / "sub", GitTree::Kind::Found, top},
      {elsewhere / "linked", GitTree::Kind::Found, linked},
      {repo.path() / ".git" / "objects", GitTree::Kind::Found, top},
      {elsewhere.path(), GitTree::Kind::NotARepository, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.work_dir.string());
    GitTree tree = find_git_tree(row.work_dir);
    EXPECT_EQ(tree.kind, row.kind) << tree.failure.failure;
    EXPECT_EQ(tree.top, row.top);
  }
  // Git, pinned, lists the repository's own files, not the other folder's.
  std::string status = git_status(repo.path()).output;
  EXPECT_NE(status.find("?? sub/"), std::string::npos) << status;
  EXPECT_EQ(status.find("linked"), std::string::npos) << status;
}

TEST(GitTools, AHangingGitIsStoppedAtTheLimit) {
  test::TempDir stub;
  stub.write("git", "#!/bin/sh\nexec sleep 60\n");
  std::filesystem::permissions(stub / "git", std::filesystem::perms::owner_all);
  test::EnvGuard path("PATH", stub.path().string() + ":" + platform::env_var("PATH").value_or(""));
  test::TempDir work;
  auto start = std::chrono::steady_clock::now();
  ToolResult status = git_status(work.path(), {.timeout = 1s});
  ToolResult diff = git_diff(Json::object(), work.path(), {.timeout = 1s});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(status, tool_result_failure("git timed out after 1 s"));
  EXPECT_EQ(diff, tool_result_failure("git timed out after 1 s"));
}

}  // namespace
}  // namespace kavrin::tools
