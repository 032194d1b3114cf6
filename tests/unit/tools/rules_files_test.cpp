#include "tools/rules_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

TEST(RulesFiles, ReaderCapsTrimsAndLogs) {
  test::TempDir t;
  kavrin::test::LogCapture logs;
  EXPECT_EQ(read_rules_file(t.write("exact", std::string(65535, 'a') + "\n"), std::nullopt),
            std::string(65535, 'a'));
  EXPECT_EQ(read_rules_file(t.write("over", std::string(65537, 'a')), std::nullopt), std::nullopt);
  EXPECT_TRUE(logs.contains("is larger than 65536 bytes; not read"));
  EXPECT_TRUE(logs.contains("size=65537"));
  EXPECT_EQ(read_rules_file(t.write("bad", "\xff"), std::nullopt), std::nullopt);
  EXPECT_TRUE(logs.contains("failed to read rules file"));
  logs.clear();
  EXPECT_EQ(read_rules_file(t.write("blank", " \n\t\n"), std::nullopt), std::nullopt);
  EXPECT_EQ(read_rules_file(t.write("empty", ""), std::nullopt), std::nullopt);
  EXPECT_EQ(read_rules_file(t.path(), std::nullopt), std::nullopt);
  EXPECT_EQ(read_rules_file(t.path() / "missing", std::nullopt), std::nullopt);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(RulesFiles, NestedRulesNearestFirstStopAtWorkDir) {
  test::TempDir t;
  fs::path work = fs::canonical(t.path());
  t.write("CLAUDE.md", "root rules");
  t.write("src/AGENTS.md", "src agents");
  t.write("src/a/CLAUDE.md", " a claude \n");
  fs::path file = work / "src/a/b.txt";
  auto r = collect_nested_rules_for_path(file, {work});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "## [" + (work / "src/a").native() + "/CLAUDE.md]\n\na claude\n\n## [" +
                    (work / "src").native() + "/AGENTS.md]\n\nsrc agents");
  EXPECT_EQ(collect_nested_rules_for_path(work / "top.txt", {work}), std::nullopt);
  // A trailing separator on the root still matches.
  EXPECT_EQ(collect_nested_rules_for_path(work / "top.txt", {work.native() + "/"}), std::nullopt);
}

TEST(RulesFiles, AttachedRootIsReadThenEndsTheWalk) {
  test::TempDir w, d;
  fs::path work = fs::canonical(w.path());
  fs::path data = fs::canonical(d.path());
  d.write("CLAUDE.md", "data rules");
  d.write("x/CLAUDE.md", "x rules");
  auto r = collect_nested_rules_for_path(data / "x/f.csv", {work, data});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "## [" + (data / "x").native() + "/CLAUDE.md]\n\nx rules\n\n## [" + data.native() +
                    "/CLAUDE.md]\n\ndata rules");
}

}  // namespace
}  // namespace kavrin::tools
