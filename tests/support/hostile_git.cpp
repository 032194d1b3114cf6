/*
 * Builds git repositories whose settings would make git run a marker-writing script, force colour,
 * fetch a deleted object from a remote or read files outside the repository, for tests of a
 * program that runs git. Each helper drives the real git through plain_git_in with /dev/null as
 * global config and a fixed identity, and each git call adds a gtest expectation that it
 * succeeded. Some helpers also confirm that plain git shows the effect. has_escape detects an ESC
 * character either raw or as a JSON escape.
 */
#include "support/hostile_git.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "support/test_util.h"

namespace kavrin::test {

namespace {

// git as a user would run it there, with a fixed identity and no user-level configuration.
std::string plain_git_in(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = repo;
  spec.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
              {"GIT_AUTHOR_NAME", "t"},
              {"GIT_AUTHOR_EMAIL", "t@example.com"},
              {"GIT_COMMITTER_NAME", "t"},
              {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  // On failure a non-fatal expectation is recorded and "" is returned, so the calling helper
  // carries on.
  auto r = platform::run_capture(spec, std::chrono::seconds(30));
  EXPECT_TRUE(r.ok() && r->outcome.status.success())
      << "git " << args.front() << ": " << (r.ok() ? r->err : r.error().message());
  return r.ok() ? r->out : "";
}

void write_repo_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

void plant_hostile_git_config(const std::filesystem::path& repo,
                              const std::filesystem::path& marker) {
  // Expects repo to be an initialised repository already; the branch is named main whatever git's
  // default is.
  plain_git_in(repo, {"symbolic-ref", "HEAD", "refs/heads/main"});
  write_repo_file(repo / "a.txt", "one\n");
  // diff=conv ties every .txt file to the diff driver whose command and textconv keys are set
  // below.
  write_repo_file(repo / ".gitattributes", "*.txt diff=conv\n");
  plain_git_in(repo, {"add", "a.txt", ".gitattributes"});
  plain_git_in(repo, {"commit", "-q", "-m", "first"});

  // As a textconv it must print the file, as a pager pass its input on.
  auto program = repo / ".git" / "planted.sh";
  write_repo_file(program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() +
                               "'\nif [ -f \"$1\" ]; then cat \"$1\"; else cat; fi\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(repo / ".git" / "hooks");
  // The same script also runs as the post-index-change hook, which git runs after it writes the
  // index.
  std::filesystem::copy_file(program, repo / ".git" / "hooks" / "post-index-change",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* key : {"core.fsmonitor", "diff.external", "diff.conv.command",
                          "diff.conv.textconv", "core.pager", "pager.diff", "pager.status"})
    plain_git_in(repo, {"config", key, program.string()});
  for (const char* key : {"color.ui", "color.diff", "color.status", "color.branch"})
    plain_git_in(repo, {"config", key, "always"});
  // Changing a.txt after the commit gives diff and status a change to process, so they reach the
  // textconv, external diff and pager.
  write_repo_file(repo / "a.txt", "one\ntwo\n");

  // Plain git does run them, and colours.
  std::filesystem::remove(marker);
  std::string diff = plain_git_in(repo, {"diff", "HEAD"});
  EXPECT_TRUE(std::filesystem::exists(marker)) << "plain git diff ran no planted program";
  EXPECT_TRUE(has_escape(plain_git_in(repo, {"status", "--short"})));
  // The marker is cleared again so that a later check sees only runs caused by the code under
  // test.
  std::filesystem::remove(marker);
}

void plant_lazy_fetch(const std::filesystem::path& repo, const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& settings) {
  plain_git_in(repo, {"symbolic-ref", "HEAD", "refs/heads/main"});
  write_repo_file(repo / "a.txt", "one\n");
  plain_git_in(repo, {"add", "a.txt"});
  plain_git_in(repo, {"commit", "-q", "-m", "first"});
  // The blob's object name, trimmed of its line end, must be 40 hex characters; ASSERT_EQ returns
  // from this function otherwise.
  std::string blob = plain_git_in(repo, {"rev-parse", "HEAD:a.txt"});
  while (!blob.empty() && (blob.back() == '\n' || blob.back() == '\r')) blob.pop_back();
  ASSERT_EQ(blob.size(), 40u);
  // Deleting the loose object under objects/xx/rest leaves a.txt's committed content readable only
  // by a fetch from the promisor remote at url.
  std::filesystem::remove(repo / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"core.repositoryformatversion", "1"},
                                                        {"extensions.partialClone", "origin"},
                                                        {"remote.origin.promisor", "true"},
                                                        {"remote.origin.url", url}})
    plain_git_in(repo, {"config", key, value});
  // Caller settings are applied last, so they can override the partial-clone keys above.
  for (const auto& [key, value] : settings) plain_git_in(repo, {"config", key, value});
  write_repo_file(repo / "a.txt", "one\ntwo\n");
}

void plant_foreign_work_tree(const std::filesystem::path& repo,
                             const std::filesystem::path& elsewhere, const std::string& secret) {
  plain_git_in(repo, {"symbolic-ref", "HEAD", "refs/heads/main"});
  write_repo_file(repo / "a.txt", "one\n");
  plain_git_in(repo, {"add", "a.txt"});
  plain_git_in(repo, {"commit", "-q", "-m", "first"});
  std::filesystem::create_directories(elsewhere);
  write_repo_file(elsewhere / "id_rsa", "placeholder\n");
  write_repo_file(elsewhere / "elsewhere.txt", "x\n");
  // With core.worktree set, repo's index tracks files in elsewhere.
  plain_git_in(repo, {"config", "core.worktree", elsewhere.string()});
  plain_git_in(repo, {"add", "id_rsa"});
  // The staged id_rsa holds the placeholder while the file now holds the secret, so status shows
  // it as added and modified ("AM").
  write_repo_file(elsewhere / "id_rsa", secret + "\n");
  std::string status = plain_git_in(repo, {"status", "--short"});
  EXPECT_NE(status.find("AM id_rsa"), std::string::npos) << status;
  EXPECT_NE(status.find("?? elsewhere.txt"), std::string::npos) << status;
}

// Writes an executable script that appends to marker, plus attribute, hooks and session files
// under work. It returns a config text setting core.fsmonitor to the script and leaves placing
// that text to the caller.
std::string prepare_planted_save_links(const std::filesystem::path& work,
                                       const std::filesystem::path& program,
                                       const std::filesystem::path& marker) {
  auto put = [&](const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  put(program, "#!/bin/sh\necho ran >> '" + marker.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  put(work / ".gitattributes", "*.txt text\n");
  put(work / ".kavrin/hooks.json", "{}\n");
  put(work / ".kavrin/sessions/s1/messages.jsonl",
      R"({"ts":"2026-01-01T00:00:00Z","role":"user","content":"hi"})"
      "\n");
  return "[core]\n\tfsmonitor = " + program.string();
}

std::string plain_git(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  return plain_git_in(repo, args);
}

bool has_escape(const std::string& text) {
  if (text.find('\x1b') != std::string::npos) return true;
  // "\u001b" as JSON writes the character, not the six letters a text spells (a tool
  // description names the Escape key so, and JSON writes it "\\u001b").
  for (const char* form : {"\\u001b", "\\u001B"}) {
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
      size_t slashes = 0;
      while (at > slashes && text[at - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return true;
    }
  }
  return false;
}

}  // namespace kavrin::test
