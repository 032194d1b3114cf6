// find_path, list_directory and search_code through the built binary on a user's everyday
// roads: a glob written with the name of a folder linked inside the work dir finds its files
// under that name; a link that leads nowhere is listed as one; and one search stops at its time
// limit, whichever searcher it is in, saying where it stopped and what was not searched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "oneshot_fixture.h"
#include "platform/env.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

class WalkTools : public OneshotTest {
 protected:
  void put(const fs::path& p, const std::string& text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

// With `src -> real/src` inside the work dir, "src/*.c" and "**/*.c" both find src/m.c; the link
// back up to the work dir and the one out of it lead nowhere.
TEST_F(WalkTools, FindPathFindsFilesUnderAnInRootLinkedFoldersName) {
  put(work() / "real/src/m.c", "int main;\n");
  fs::create_directory_symlink("real/src", work() / "src");
  fs::create_directory_symlink("../..", work() / "real/src/up");
  const fs::path outside = home_.root().path() / "outside";
  put(outside / "secret.c", "");
  fs::create_directory_symlink(outside, work() / "real/src/out");
  reply_call("f1", "find_path", {{"glob", "src/*.c"}});
  reply_call("f2", "find_path", {{"glob", "**/*.c"}});
  reply_text("done");
  auto r = run({"run", "-y", "find"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tool_output("f1"), "src/m.c");
  EXPECT_EQ(tool_output("f2"), "real/src/m.c\nsrc/m.c");
}

// A dangling link is an entry like any other: listed, and said to be broken.
TEST_F(WalkTools, ListDirectoryShowsADanglingLink) {
  put(work() / "d/a.txt", "abc");
  fs::create_symlink("gone.txt", work() / "d/dangling");
  reply_call("l1", "list_directory", {{"path", "d"}});
  reply_text("done");
  auto r = run({"run", "-y", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tool_output("l1"), "d/\n[file] a.txt (3 B)\n[file] dangling (broken link)");
}

// A searcher that never ends is stopped at the whole search's limit (here 3 s, where the
// stand-in would run for ten minutes), and the answer says which step stopped and what did not
// run.
TEST_F(WalkTools, SearchCodeStopsAtItsTimeLimitAndSaysWhere) {
  put(work() / "src/a.py", "needle = 1\n");
  const fs::path bin = home_.root().path() / "bin";
  put(bin / "rg", "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(bin / "rg", fs::perms::owner_all);
  reply_call("s1", "search_code", {{"pattern", "needle"}});
  reply_text("done");
  const std::string path = bin.string() + ":" + platform::env_var("PATH").value_or("/usr/bin");
  auto r = run({"run", "-y", "search"}, {{"PATH", path}, {"KAVRIN_SEARCH_TIMEOUT_MS", "3000"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tool_output("s1"),
            "(the search was stopped: rg was stopped at the search's time limit of 3 s, so the "
            "files it had not reached were not searched; grep and the built-in search did not "
            "run; rg found no match before the stop)");
}

}  // namespace
}  // namespace kavrin::test
