/*
 * Tests the ignore-file layer: parse_ignore_patterns turns text into IgnorePattern values,
 * render_ignore_patterns turns them back into lines, is_path_ignored applies a rule set to a
 * relative path, and load_ignore_file reads .kavrinignore from a work dir. rules_of lets matching
 * be tested without a file on disk. The loading tests build real files, FIFOs, device nodes and
 * links in a temporary dir, then check both the returned rules and the logged warning.
 */
#include "tools/ignore_file.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace kavrin::tools {
namespace {

// Builds rules straight from text; file_path stays unset, as it does when a work dir has no ignore
// file.
IgnoreRules rules_of(std::string_view text) {
  IgnoreRules r;
  r.patterns = parse_ignore_patterns(text);
  return r;
}

TEST(IgnoreFile, ParsingSkipsWhatLeavesNoPattern) {
  // Comments, blank lines and whitespace-only lines give no pattern. So do a lone "/", a bare "!",
  // "!" with only spaces and "//", since nothing is left once the marks are taken off.
  EXPECT_TRUE(parse_ignore_patterns("# c\n\n   \n#x\n").empty());
  EXPECT_TRUE(parse_ignore_patterns("/\n!\n!   \n//\n").empty());
  auto p = parse_ignore_patterns("!#x\n/build/\na//b\n");
  ASSERT_EQ(p.size(), 3u);
  // In these rows the first flag follows a leading "!", which lets a pattern start with "#".
  // "/build/" sets the other two flags, and "a//b" keeps an empty name between its slashes.
  EXPECT_EQ(p[0], (IgnorePattern{{"#x"}, true, false, false}));
  EXPECT_EQ(p[1], (IgnorePattern{{"build"}, false, true, true}));
  EXPECT_EQ(p[2], (IgnorePattern{{"a", "", "b"}, false, false, false}));
  // Rendering is not the exact input: "/build/" comes back as "build/", without its leading slash.
  EXPECT_EQ(render_ignore_patterns(p), (std::vector<std::string>{"!#x", "build/", "a//b"}));
  // CR LF line ends parse the same as LF ones.
  EXPECT_EQ(parse_ignore_patterns("a\r\n!b\r\n"), parse_ignore_patterns("a\n!b\n"));
}

TEST(IgnoreFile, Matching) {
  struct Case {
    const char* rules;
    const char* path;
    bool ignored;
  } cases[] = {
      {"/build", "build/out.txt", true},
      {"/build", "src/build/out.txt", false},
      {"build", "build/out.txt", true},
      {"build", "src/build/out.txt", true},
      {"build/", "build", true},
      {"src/gen", "./src/gen/a.rs", true},
      {"./src/gen", "src/gen/a.rs", true},
      {"docs/private", "a/docs/private", false},
      {"*.tmp\n!keep.tmp", "keep.tmp", false},
      {"!keep.tmp\n*.tmp", "keep.tmp", true},
      {"build\n!build/keep.txt", "build/keep.txt", false},
      {"build\n!build/keep.txt", "build/other.txt", true},
      {"*.log", "deep/x/y.log", true},
      {"*.LOG", "x.log", false},
      {"*", "", false},
      {"*", "/", false},
      {"**/*.rs", "a/b/c.rs", true},
      {"src/*.rs", "src/a/b.rs", false},
  };
  // The streamed rule text and path name the failing row.
  for (const auto& c : cases)
    EXPECT_EQ(is_path_ignored(rules_of(c.rules), c.path), c.ignored) << c.rules << " | " << c.path;
}

// With no .kavrinignore the rules are empty and file_path is unset. Once the file is written, its
// CR LF text gives one pattern and file_path points at the file. A file holding an 0xFF byte gives
// no patterns at all, not just one line fewer.
TEST(IgnoreFile, LoadFromWorkDir) {
  test::TempDir t;
  IgnoreRules none = load_ignore_file(t.path());
  EXPECT_TRUE(none.patterns.empty());
  EXPECT_FALSE(none.file_path.has_value());
  t.write(".kavrinignore", "secret.txt\r\n# note\r\n");
  IgnoreRules r = load_ignore_file(t.path());
  EXPECT_EQ(r.patterns.size(), 1u);
  EXPECT_EQ(r.file_path, t.path() / ".kavrinignore");
  t.write(".kavrinignore", "a\xff\n");
  EXPECT_TRUE(load_ignore_file(t.path()).patterns.empty());
}

// Only a regular file is read: a FIFO would block every call, a device that reads zeros would
// be read without end. Each row is skipped by its own rule, and the warning names it.
TEST(IgnoreFile, OnlyARegularFileIsRead) {
  struct Case {
    const char* what;
    std::vector<std::string> make;  // run with the file's path last; empty: a link to /dev/zero
    const char* warning;
  };
  const Case cases[] = {
      {"a FIFO", {"mkfifo"}, "is not a regular file; not read"},
      // Inside the work dir, so the kind check is what keeps it out (/dev/zero's numbers).
      {"a zero device", {"mknod", "-m", "0666", "--"}, "is not a regular file; not read"},
      {"a link to /dev/zero", {}, "leads outside the workspace; not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    const std::filesystem::path file = t / ".kavrinignore";
    if (c.make.empty()) {
      std::filesystem::create_symlink("/dev/zero", file);
    } else {
      std::vector<std::string> argv = c.make;
      argv.push_back(base::path_text(file));
      // mknod takes the node type and device numbers after the path, so they are appended once the
      // path is in place.
      if (argv.front() == "mknod") argv.insert(argv.end(), {"c", "1", "5"});
      auto made = platform::run_capture({argv}, std::chrono::seconds(10));
      // Without root the device row fails here rather than being skipped.
      ASSERT_TRUE(made.ok() && made->outcome.status.success())
          << c.what << " could not be made (mknod needs root)";
    }
    test::LogCapture logs;
    EXPECT_TRUE(load_ignore_file(t.path()).patterns.empty());
    // The warning starts with the file's path as path_text renders it, followed by the row's
    // reason.
    EXPECT_TRUE(logs.contains(base::path_text(file) + " " + c.warning))
        << testing::PrintToString(logs.lines());
  }
}

}  // namespace
}  // namespace kavrin::tools
