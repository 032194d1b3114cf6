// Files that name programs to run later (each root's .kavrin, every git dir in a root and the
// files that pick git's drivers, the configuration directory) through the built binary: every tool
// that would plant one is asked, so a run where nobody answers refuses it; a copy over an existing
// file is asked and can be undone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "oneshot_fixture.h"
#include "support/hostile_git.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPlanted = R"({"PreToolUse": [{"command": "touch planted-ran"}]})";

class GuardedFolders : public OneshotTest {
 protected:
  void put(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((work() / rel).parent_path());
    std::ofstream(work() / rel) << text;
  }
  std::string body(size_t i) const {
    auto reqs = server_.requests();
    return i < reqs.size() ? reqs[i].body : "<no request " + std::to_string(i) + ">";
  }
};

struct PlantCase {
  const char* name;
  const char* tool;
  base::Json args;
  const char* target;     // relative to the work dir
  bool work_dir_is_home;  // the configuration directory lies inside the work dir
};

TEST_F(GuardedFolders, PlantingIsAskedUnderAcceptEditsAndRunsUnderBypass) {
  const std::vector<PlantCase> cases = {
      {"copy to .kavrin",
       "copy_path",
       {{"source_path", "prep/hooks.json"}, {"destination_path", ".kavrin/hooks.json"}},
       ".kavrin/hooks.json",
       false},
      {"copy to .git/config",
       "copy_path",
       {{"source_path", "prep/hooks.json"}, {"destination_path", ".git/config"}},
       ".git/config",
       false},
      {"directory copy filling .kavrin",
       "copy_path",
       {{"source_path", "prep/tree"}, {"destination_path", "."}},
       ".kavrin/hooks.json",
       false},
      {"write to the config dir",
       "write_file",
       {{"path", ".config/kavrin/hooks.json"}, {"content", kPlanted}},
       ".config/kavrin/hooks.json",
       true},
      {"copy to the config dir",
       "copy_path",
       {{"source_path", "prep/hooks.json"}, {"destination_path", ".config/kavrin/hooks.json"}},
       ".config/kavrin/hooks.json",
       true},
      {"directory made in .kavrin",
       "create_directory",
       {{"path", ".kavrin/hooks.d"}},
       ".kavrin/hooks.d",
       false},
  };
  put("prep/hooks.json", kPlanted);
  put("prep/tree/.kavrin/hooks.json", kPlanted);
  const std::string git_config = read_file(work() / ".git/config");
  for (const char* mode : {"accept_edits", "bypass"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode) + ": " + c.name);
      std::filesystem::remove_all(work() / ".kavrin");
      std::filesystem::remove_all(work() / ".config");
      std::filesystem::remove(work() / "planted-ran");
      put(".git/config", git_config);
      size_t first = server_.request_count();
      reply_call("c1", c.tool, c.args);
      reply_call("c2", "list_directory", {{"path", "."}});
      reply_text("done");
      EnvList env;
      if (c.work_dir_is_home) {
        env = {{"HOME", work().string()},
               {"KAVRIN_CONFIG_DIR", std::nullopt},
               {"XDG_CONFIG_HOME", std::nullopt}};
      }
      auto r = run({"run", "--permission-mode", mode, "plant it"}, env);
      EXPECT_EQ(r.status, 0) << r.err;
      const bool bypass = std::string(mode) == "bypass";
      if (bypass) {
        EXPECT_THAT(body(first + 1), Not(HasSubstr("the operation was refused")));
        EXPECT_TRUE(std::filesystem::exists(work() / c.target));
      } else {
        EXPECT_THAT(body(first + 1), HasSubstr("the operation was refused"));
        if (std::string(c.target) == ".git/config") {
          EXPECT_EQ(read_file(work() / ".git/config"), git_config);
        } else {
          EXPECT_FALSE(std::filesystem::exists(work() / c.target));
        }
        // Nothing planted, so the next tool call ran no hook.
        EXPECT_FALSE(std::filesystem::exists(work() / "planted-ran"));
      }
    }
  }
}

// A git dir anywhere in the work dir (a vendored checkout's .git, one a .git file names) and the
// files that pick git's drivers are asked about under accept_edits; an ordinary file is not.
TEST_F(GuardedFolders, GitDirsAtAnyDepthAndGitAttributesAreAskedUnderAcceptEdits) {
  for (std::vector<std::string> init :
       {std::vector<std::string>{"vend"}, {"--separate-git-dir=nested.git", "nested"}}) {
    platform::ProcessSpec git;
    git.argv = {"git", "init", "-q"};
    git.argv.insert(git.argv.end(), init.begin(), init.end());
    git.cwd = work();
    auto made = platform::run_capture(git, std::chrono::seconds(30));
    ASSERT_TRUE(made.ok() && made->outcome.status.success());
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(work() / "nested/.git"));
  const std::string vend_config = read_file(work() / "vend/.git/config");
  const std::string nested_config = read_file(work() / "nested.git/config");
  const std::vector<std::string> guarded = {"vend/.git/config", "nested.git/config",
                                            ".gitattributes", "vend/.gitmodules", "nested/.git"};
  for (size_t i = 0; i < guarded.size(); ++i) {
    reply_call("g" + std::to_string(i), "write_file",
               {{"path", guarded[i]}, {"content", "[core]\n\tfsmonitor = ./planted\n"}});
  }
  reply_call("plain", "write_file", {{"path", "notes.txt"}, {"content", "ok\n"}});
  reply_text("done");
  auto r = run({"run", "--permission-mode", "accept_edits", "plant it"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < guarded.size(); ++i) {
    EXPECT_THAT(tool_output("g" + std::to_string(i)), HasSubstr("the operation was refused"))
        << guarded[i];
  }
  EXPECT_EQ(read_file(work() / "vend/.git/config"), vend_config);
  EXPECT_EQ(read_file(work() / "nested.git/config"), nested_config);
  EXPECT_FALSE(std::filesystem::exists(work() / ".gitattributes"));
  EXPECT_FALSE(std::filesystem::exists(work() / "vend/.gitmodules"));
  EXPECT_THAT(read_file(work() / "nested/.git"), HasSubstr("gitdir: "));
  EXPECT_EQ(read_file(work() / "notes.txt"), "ok\n");
}

// Files git reads configuration from outside a git dir, when they lie in the work dir: targets
// of include.path and includeIf.*.path set by the user, the attributes file, and the global
// files when the work dir is the home folder. A model under accept_edits that writes a filter
// into one is asked (so refused here) and the next git_status runs none. A copy of a link to a
// folder that holds a `.git` is asked like a copy of the folder.
TEST_F(GuardedFolders, GitConfigurationFilesAndLinkedGitTreesAreAsked) {
  const auto marker = work() / "filter-ran";
  const std::string filter = "[filter \"f\"]\n\tclean = sh -c 'echo ran >> \"" + marker.string() +
                             "\"; cat' --\n[core]\n\tattributesFile = all\n";
  plain_git(work(), {"config", "include.path", "../.gitconfig"});
  plain_git(work(), {"config", "includeIf.gitdir:/.path", "../inc/extra.cfg"});
  // A condition that is not UTF-8 still names a file git reads.
  plain_git(work(), {"config", "includeIf.gitdir:/\xff/.path", "../inc/odd.cfg"});
  plain_git(work(), {"config", "core.attributesFile", "attrs/all"});
  put("a.txt", "one\n");
  plain_git(work(), {"add", "a.txt"});
  plain_git(work(), {"commit", "-q", "-m", "first"});
  put("prep/tree/.git/config", "");
  std::filesystem::create_directory_symlink("tree", work() / "prep/link");
  struct Row {
    const char* tool;
    base::Json args;
    const char* target;  // what must not come to be
  };
  const std::vector<std::pair<bool, std::vector<Row>>> runs = {
      {false,
       {{"write_file", {{"path", ".gitconfig"}, {"content", filter}}, ".gitconfig"},
        {"write_file", {{"path", "inc/extra.cfg"}, {"content", filter}}, "inc/extra.cfg"},
        {"write_file", {{"path", "inc/odd.cfg"}, {"content", filter}}, "inc/odd.cfg"},
        {"write_file", {{"path", "attrs/all"}, {"content", "*.txt filter=f\n"}}, "attrs/all"},
        {"copy_path",
         {{"source_path", "prep/link"}, {"destination_path", "vendored"}},
         "vendored"}}},
      // The work dir is the home folder.
      {true,
       {{"write_file", {{"path", ".config/git/config"}, {"content", filter}}, ".config/git/config"},
        {"write_file",
         {{"path", ".config/git/attributes"}, {"content", "*.txt filter=f\n"}},
         ".config/git/attributes"}}},
  };
  for (const auto& [home_is_work, rows] : runs) {
    SCOPED_TRACE(home_is_work ? "home is the work dir" : "home elsewhere");
    for (size_t i = 0; i < rows.size(); ++i)
      reply_call("g" + std::to_string(i), rows[i].tool, rows[i].args);
    reply_call("plain", "write_file", {{"path", "a.txt"}, {"content", "one\ntwo\n"}});
    reply_call("status", "git_status", base::Json::object());
    reply_text("done");
    EnvList env = {{"GIT_CONFIG_GLOBAL", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    if (home_is_work) env.emplace_back("HOME", work().string());
    auto r = run({"run", "--permission-mode", "accept_edits", "plant it"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_THAT(tool_output("g" + std::to_string(i)), HasSubstr("the operation was refused"))
          << rows[i].target;
      EXPECT_FALSE(std::filesystem::exists(work() / rows[i].target)) << rows[i].target;
    }
    EXPECT_THAT(tool_output("status"), HasSubstr("\n M a.txt"));
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  EXPECT_EQ(read_file(work() / "a.txt"), "one\ntwo\n");
}

TEST_F(GuardedFolders, CopyOverAFileIsAskedAndUndoable) {
  put("empty.c", "");
  put("src/main.c", "int main(void) { return 0; }\n");
  // Default mode, nobody to answer: refused, the file stays.
  reply_call("c1", "copy_path", {{"source_path", "empty.c"}, {"destination_path", "src/main.c"}});
  reply_text("done");
  auto r = run({"run", "replace it"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(body(1), HasSubstr("the operation was refused"));
  EXPECT_EQ(read_file(work() / "src/main.c"), "int main(void) { return 0; }\n");

  // A copy that only adds a file runs unasked.
  reply_call("c1", "copy_path", {{"source_path", "empty.c"}, {"destination_path", "new.c"}});
  reply_text("done");
  r = run({"run", "add it"});
  EXPECT_THAT(body(3), HasSubstr("Copied file: empty.c -> new.c"));

  // Allowed (-y), it replaces the file; undo brings the text back.
  reply_call("c1", "copy_path", {{"source_path", "empty.c"}, {"destination_path", "src/main.c"}});
  reply_call("c2", "read_file", {{"path", "src/main.c"}});
  reply_call("c3", "undo_last_edit", base::Json::object());
  reply_text("done");
  r = run({"run", "-y", "replace it"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(body(5), HasSubstr("Copied file: empty.c -> src/main.c"));
  EXPECT_THAT(body(7), HasSubstr("Reverted changes to:"));
  EXPECT_EQ(read_file(work() / "src/main.c"), "int main(void) { return 0; }\n");
}

// The save tools write files of fixed names, so a clone can plant a link there that leads into
// the git dir, the attributes file or .kavrin. Such a write is asked about (refused here, where
// nobody answers), the writer never writes through the link, and the next plain git status runs
// nothing; a regular memory file still gets its section.
TEST_F(GuardedFolders, SaveToolsNeverWriteThroughAPlantedLink) {
  const auto marker = home_.root() / "monitor-ran";
  const std::string planted = prepare_planted_save_links(work(), home_.root() / "monitor", marker);
  for (const PlantedSaveLink& row : kPlantedSaveLinks) {
    SCOPED_TRACE(std::string(row.link) + " -> " + row.target);
    std::filesystem::create_directories((work() / row.link).parent_path());
    std::filesystem::create_symlink(row.target, work() / row.link);
    const std::string before = read_file(work() / row.leads_to);
    if (std::string(row.link) == ".kavrin-memory.md") {
      reply_call("c1", "save_memory", {{"title", "notes"}, {"content", planted}});
    } else {
      reply_call("c1", "save_skill", {{"name", "x"}, {"title", planted}, {"description", planted}});
    }
    reply_text("done");
    auto r = run({"-p", "save it", "--output-format", "stream-json"});
    // stream-json asks on its own stream; nobody answers there, so the write is denied.
    EXPECT_THAT(r.out, HasSubstr("\"message\":\"Write to file: " + std::string(row.link)));
    EXPECT_THAT(tool_output("c1"), HasSubstr("User denied the operation.")) << r.out;
    EXPECT_EQ(read_file(work() / row.leads_to), before);
    EXPECT_TRUE(std::filesystem::is_symlink(work() / row.link));
    plain_git(work(), {"status"});
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove(work() / row.link);
  }
  // A regular memory file gets its section, unasked.
  put(".kavrin-memory.md", "# Memory\n");
  reply_call("c1", "save_memory", {{"title", "notes"}, {"content", "remember this"}});
  reply_text("done");
  auto r = run({"-p", "save it", "--output-format", "stream-json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work() / ".kavrin-memory.md"), "# Memory\n## notes\n\nremember this\n\n");
}

}  // namespace
}  // namespace kavrin::test
