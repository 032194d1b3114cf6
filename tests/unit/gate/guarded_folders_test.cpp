#include "gate/guarded_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_util.h"

using namespace kavrin;
using base::Json;
namespace fs = std::filesystem;

TEST(GuardedFolders, EveryChangingToolAndEveryRootIsCovered) {
  test::TempDir root;
  const fs::path work = root / "work";
  const fs::path extra = root / "extra";
  const fs::path config = work / ".config" / "kavrin";
  fs::create_directories(work / ".kavrin");
  fs::create_directories(extra / ".git");
  fs::create_directories(config);
  fs::create_directories(work / "src");
  fs::create_directory_symlink(config, work / "cfg");        // a link into the config dir
  fs::create_directory_symlink(extra / ".git", work / "eg");  // into an attached dir's .git
  tools::PathToolPayload payload{work, {extra}};
  auto tool = [&](tools::ToolKind k) { return tools::Tool::path_tool(k, payload); };
  using K = tools::ToolKind;
  struct Case {
    K kind;
    Json args;
    bool guarded;
  } cases[] = {
      {K::WriteFile, {{"path", ".kavrin/hooks.json"}}, true},
      {K::EditFile, {{"path", "src/../.git/config"}}, true},
      {K::CreateDirectory, {{"path", ".kavrin/x"}}, true},
      {K::DeletePath, {{"path", ".git"}}, true},
      {K::CopyPath, {{"source_path", "a"}, {"destination_path", ".kavrin/hooks.json"}}, true},
      {K::CopyPath, {{"source_path", "a"}, {"destination_path", "."}}, true},  // fills .kavrin
      {K::CopyPath, {{"source_path", ".kavrin/hooks.json"}, {"destination_path", "src/h"}}, false},
      {K::WriteFile, {{"path", ".config/kavrin/allow_rules.json"}}, true},
      {K::WriteFile, {{"path", "cfg/config.toml"}}, true},
      {K::WriteFile, {{"path", (extra / ".git" / "config").string()}}, true},
      {K::WriteFile, {{"path", "eg/hooks/pre-commit"}}, true},
      {K::WriteFile, {{"path", ".kavrinx/a"}}, false},
      {K::WriteFile, {{"path", ".config/other/a"}}, false},
      {K::WriteFile, {{"path", "src/a.c"}}, false},
      {K::CopyPath, {{"source_path", "a"}, {"destination_path", "src"}}, false},
      {K::ReadFile, {{"path", ".kavrin/hooks.json"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(gate::touches_guarded_folder(tool(c.kind), c.args, work.string(), config),
              c.guarded);
  }
}
