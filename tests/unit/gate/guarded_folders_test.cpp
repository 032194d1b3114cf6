#include "gate/guarded_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_util.h"

using namespace kavrin;
using base::Json;
namespace fs = std::filesystem;
using K = tools::ToolKind;

namespace {

struct GuardCase {
  K kind;
  Json args;
  bool guarded;
};

// Each call of a path tool with the roots `work` and `extra` against the expectation.
void expect_guarded(const fs::path& work, std::vector<fs::path> extra, const fs::path& config,
                    const std::vector<GuardCase>& cases) {
  tools::PathToolPayload payload{work, std::move(extra)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(gate::touches_guarded_folder(tools::Tool::path_tool(c.kind, payload), c.args,
                                           work.string(), config),
              c.guarded);
  }
}

}  // namespace

TEST(GuardedFolders, EveryChangingToolAndEveryRootIsCovered) {
  test::TempDir root;
  const fs::path work = root / "work";
  const fs::path extra = root / "extra";
  const fs::path config = work / ".config" / "kavrin";
  fs::create_directories(work / ".kavrin");
  fs::create_directories(extra / ".git");
  fs::create_directories(config);
  fs::create_directories(work / "src");
  fs::create_directory_symlink(config, work / "cfg");         // a link into the config dir
  fs::create_directory_symlink(extra / ".git", work / "eg");  // into an attached dir's .git
  expect_guarded(
      work, {extra}, config,
      {
          {K::WriteFile, {{"path", ".kavrin/hooks.json"}}, true},
          {K::EditFile, {{"path", "src/../.git/config"}}, true},
          {K::CreateDirectory, {{"path", ".kavrin/x"}}, true},
          {K::DeletePath, {{"path", ".git"}}, true},
          {K::CopyPath, {{"source_path", "a"}, {"destination_path", ".kavrin/hooks.json"}}, true},
          {K::CopyPath, {{"source_path", "a"}, {"destination_path", "."}}, true},  // fills .kavrin
          {K::CopyPath,
           {{"source_path", ".kavrin/hooks.json"}, {"destination_path", "src/h"}},
           false},
          {K::WriteFile, {{"path", ".config/kavrin/allow_rules.json"}}, true},
          {K::WriteFile, {{"path", "cfg/config.toml"}}, true},
          {K::WriteFile, {{"path", (extra / ".git" / "config").string()}}, true},
          {K::WriteFile, {{"path", "eg/hooks/pre-commit"}}, true},
          {K::WriteFile, {{"path", ".kavrinx/a"}}, false},
          {K::WriteFile, {{"path", ".config/other/a"}}, false},
          {K::WriteFile, {{"path", "src/a.c"}}, false},
          {K::CopyPath, {{"source_path", "a"}, {"destination_path", "src"}}, false},
          {K::ReadFile, {{"path", ".kavrin/hooks.json"}}, false},
      });
}

// Every git dir inside the roots is guarded, wherever it lies and whatever its name, and so are
// the files git reads drivers and submodules from.
TEST(GuardedFolders, GitDirsAtAnyDepthAndTheFilesThatPickDrivers) {
  test::TempDir root;
  const fs::path work = root / "work";
  fs::create_directories(work / "vend" / ".git");
  fs::create_directories(work / "src");
  // git init --separate-git-dir=repo.git: .git is a file naming the real git dir.
  for (const char* dir : {"repo.git/objects", "repo.git/refs", "bare/objects", "bare/refs",
                          "sub/lib", "look/objects", "fresh/objects", "fresh/refs"})
    fs::create_directories(work / dir);
  root.write("work/repo.git/HEAD", "ref: refs/heads/main\n");
  root.write("work/bare/HEAD", "ref: refs/heads/main\n");
  root.write("work/look/HEAD", "not a git dir: no refs\n");
  // The work dir's .git file names a git dir that does not exist yet; a nested checkout's
  // names one below it.
  root.write("work/.git", "gitdir: planned.git\n");
  root.write("work/sub/.git", "gitdir: git-dir\n");
  expect_guarded(work, {}, {},
                 {
                     {K::WriteFile, {{"path", "vend/.git/config"}}, true},
                     {K::WriteFile, {{"path", "a/b/.git/hooks/post-commit"}}, true},
                     {K::WriteFile, {{"path", "src/.git"}}, true},
                     {K::WriteFile, {{"path", "repo.git/config"}}, true},
                     {K::CreateDirectory, {{"path", "repo.git/hooks"}}, true},
                     {K::WriteFile, {{"path", "bare/config"}}, true},
                     {K::WriteFile, {{"path", "planned.git/config"}}, true},
                     {K::WriteFile, {{"path", "sub/git-dir/config"}}, true},
                     // The HEAD that makes a git dir of a folder with objects and refs.
                     {K::WriteFile, {{"path", "fresh/HEAD"}}, true},
                     {K::WriteFile, {{"path", "fresh/config"}}, false},
                     {K::WriteFile, {{"path", ".gitattributes"}}, true},
                     {K::EditFile, {{"path", "src/.gitattributes"}}, true},
                     {K::DeletePath, {{"path", "sub/.gitmodules"}}, true},
                     {K::WriteFile, {{"path", ".gitmodules"}}, true},
                     {K::CopyPath, {{"source_path", "vend"}, {"destination_path", "vend2"}}, true},
                     {K::CopyPath, {{"source_path", "src"}, {"destination_path", "src2"}}, false},
                     {K::WriteFile, {{"path", "look/config"}}, false},
                     {K::WriteFile, {{"path", "src/.gitignore"}}, false},
                     {K::WriteFile, {{"path", "repo.gitx/config"}}, false},
                     {K::WriteFile, {{"path", "sub/lib/a.c"}}, false},
                 });
}
