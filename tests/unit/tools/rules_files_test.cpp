/*
 * Tests reading of rules files. read_rules_file reads one file under a size cap, trims it, and
 * logs why it refuses one. When its second argument is set, that argument names the root a link
 * must stay inside; when it is unset, the file may lead anywhere but must be regular.
 * collect_nested_rules_for_path walks from a file's folder up toward the root that holds it. It
 * joins each CLAUDE.md and AGENTS.md it finds, nearest first, each under a "## [path]" heading.
 * LogCapture gathers warnings so that each refusal can be matched to its reason.
 */
#include "tools/rules_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
  // 65535 bytes plus a newline make 65536, within the cap, and come back trimmed. 65537 bytes are
  // over the cap, and the log gives the size.
  EXPECT_EQ(read_rules_file(t.write("exact", std::string(65535, 'a') + "\n"), std::nullopt),
            std::string(65535, 'a'));
  EXPECT_EQ(read_rules_file(t.write("over", std::string(65537, 'a')), std::nullopt), std::nullopt);
  EXPECT_TRUE(logs.contains("is larger than 65536 bytes; not read"));
  EXPECT_TRUE(logs.contains("size=65537"));
  // An 0xFF byte fails the read and is logged.
  EXPECT_EQ(read_rules_file(t.write("bad", "\xff"), std::nullopt), std::nullopt);
  EXPECT_TRUE(logs.contains("failed to read rules file"));
  logs.clear();
  // Blank, empty, directory and missing paths all return nothing, and none of them is logged.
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
  // Across folders the nearest file comes first. Each heading is the file's full path, and entries
  // are joined by a blank line. The work dir's own CLAUDE.md is left out, so a file directly in
  // the work dir gets nothing.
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
  // Unlike the work dir, an attached root's own file is included, and the walk ends there.
  auto r = collect_nested_rules_for_path(data / "x/f.csv", {work, data});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "## [" + (data / "x").native() + "/CLAUDE.md]\n\nx rules\n\n## [" + data.native() +
                    "/CLAUDE.md]\n\ndata rules");
}

TEST(RulesFiles, UserFilesFollowLinksOthersStayWithinTheirRoot) {
  test::TempDir t;
  const fs::path top = fs::canonical(t.path());
  t.write("outside/secret", "secret");
  t.write("work/kept.md", "kept rules");
  t.write("data/kept.md", "data rules");
  fs::create_directories(top / "config");
  fs::create_directories(top / "data/x");
  fs::create_symlink("../outside/secret", top / "config/CLAUDE.md");
  fs::create_symlink("/dev/zero", top / "config/AGENTS.md");
  fs::create_symlink("../outside/secret", top / "work/AGENTS.md");
  fs::create_symlink("kept.md", top / "work/CLAUDE.md");
  fs::create_symlink("../kept.md", top / "data/x/CLAUDE.md");
  fs::create_symlink("../../work/kept.md", top / "data/x/AGENTS.md");
  kavrin::test::LogCapture logs;
  // The user's own file may lead anywhere, but only to a regular file.
  EXPECT_EQ(read_rules_file(top / "config/CLAUDE.md", std::nullopt), "secret");
  EXPECT_EQ(read_rules_file(top / "config/AGENTS.md", std::nullopt), std::nullopt);
  EXPECT_TRUE(logs.contains((top / "config/AGENTS.md").string() + " is not a regular file"));
  // Given the work root, a link leading out of it is refused, while one staying inside is read.
  EXPECT_EQ(read_rules_file(top / "work/AGENTS.md", top / "work"), std::nullopt);
  EXPECT_TRUE(
      logs.contains((top / "work/AGENTS.md").string() + " leads outside the workspace; not read"));
  EXPECT_EQ(read_rules_file(top / "work/CLAUDE.md", top / "work"), "kept rules");
  // An attached root keeps its own links: one into the work dir leads out of it.
  EXPECT_EQ(collect_nested_rules_for_path(top / "data/x/f.csv", {top / "work", top / "data"}),
            "## [" + (top / "data/x").native() + "/CLAUDE.md]\n\ndata rules");
  // data/x/CLAUDE.md leads to data/kept.md inside data and is read. data/x/AGENTS.md leads into
  // work and counts as outside, though work is also a root.
  EXPECT_TRUE(logs.contains((top / "data/x/AGENTS.md").string() + " leads outside"));
}

// Above a file outside every root, only this user's rules files are read, and the walk ends at
// the first folder that is not this user's.
TEST(RulesFiles, OutsideEveryRootOnlyOwnFilesAreReadUpToAForeignFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  test::TempDir w, t;
  const fs::path top = fs::canonical(t.path());
  t.write("CLAUDE.md", "above the foreign folder");
  t.write("foreign/AGENTS.md", "in the foreign folder");
  t.write("foreign/mine/CLAUDE.md", "planted by another");
  t.write("foreign/mine/AGENTS.md", "own rules");
  // The foreign folder and one planted file get another owner. The walk skips the planted
  // CLAUDE.md and stops at foreign, reading neither foreign/AGENTS.md nor the top CLAUDE.md.
  ASSERT_EQ(::chown((top / "foreign").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((top / "foreign/mine/CLAUDE.md").c_str(), 65534, 65534), 0);
  auto r = collect_nested_rules_for_path(top / "foreign/mine/f.txt", {fs::canonical(w.path())});
  EXPECT_EQ(r, "## [" + (top / "foreign/mine").native() + "/AGENTS.md]\n\nown rules");
}

}  // namespace
}  // namespace kavrin::tools
