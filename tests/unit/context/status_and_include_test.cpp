/*
 * Tests three pieces of prompt text. statusline_display_text turns a status command's output into
 * one line. read_included_files loads --include files relative to a working directory, and
 * render_included_files shows them as fenced blocks. render_additional_directories appends the
 * section for attached directories. For the status line, blank lines are dropped and the rest are
 * trimmed and joined with " · ". A JSON object whose "text" is a string shows that string trimmed
 * instead.
 */
#include <gtest/gtest.h>

#include "context/included_files.h"
#include "context/status_line_text.h"
#include "support/test_util.h"

namespace kavrin::context {
namespace {

TEST(StatusLineText, Table) {
  struct Case {
    const char* output;
    const char* text;
  };
  // A JSON "text" that is not a string, an array, or JSON spread over lines falls back to the
  // plain line joining.
  const Case cases[] = {
      {"\n  \n\n", ""},
      {"main | 3 files\n", "main | 3 files"},
      {"branch: main\r\n\r\n  tokens: 1200  \n", "branch: main · tokens: 1200"},
      {R"({"text": "  ready  "})", "ready"},
      {R"({"text": ""})", ""},
      {R"({"text": 5})", R"({"text": 5})"},
      {"[1,\n2]", "[1, · 2]"},
      {"{\"text\": 5,\n\"x\": 1}", "{\"text\": 5, · \"x\": 1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusline_display_text(c.output), c.text) << c.output;
}

TEST(IncludedFiles, ReadAndRender) {
  test::TempDir cwd;
  test::TempDir other;
  cwd.write("notes.md", "hello\n");
  other.write("far.txt", "far");
  auto files =
      read_included_files({"notes.md", "./notes.md", other.path() / "far.txt"}, cwd.path());
  ASSERT_TRUE(files.ok()) << files.error().full_text();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0], (IncludedFile{"notes.md", "hello\n"}));
  EXPECT_EQ((*files)[1].display_path, "notes.md");
  EXPECT_EQ((*files)[2].display_path, (other.path() / "far.txt").string());
  // A newline is always added before the closing fence, so content ending in "\n" shows a blank
  // line there.
  EXPECT_EQ(render_included_files(*files),
            "\n\n## Included Files（始终可见）\n\n### notes.md\n```\nhello\n\n```\n"
            "\n### notes.md\n```\nhello\n\n```\n\n### " +
                (other.path() / "far.txt").string() + "\n```\nfar\n```\n");
  // No files means no heading either.
  EXPECT_EQ(render_included_files({}), "");
}

TEST(IncludedFiles, FirstFailureEndsIt) {
  test::TempDir cwd;
  cwd.write("ok.md", "x");
  cwd.write("bad.md", "\xff");
  // Reading stops at the first failure and returns an error instead of the files read so far. The
  // message holds the absolute path and the OS error text.
  auto missing = read_included_files({"ok.md", "gone.md"}, cwd.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "读取 --include 文件失败 " +
                                           (cwd.path() / "gone.md").string() +
                                           ": No such file or directory (os error 2)");
  auto bad = read_included_files({"bad.md"}, cwd.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("读取 --include 文件失败 "));
}

TEST(AdditionalDirectories, AppendsTheSection) {
  std::string prompt = "P";
  // An empty list leaves the prompt as it is.
  render_additional_directories(prompt, {});
  EXPECT_EQ(prompt, "P");
  // The section is appended directly, with no newline before it.
  render_additional_directories(prompt, {"/srv/shared"});
  EXPECT_EQ(prompt,
            "P## Additional Directories\n\nThese directories are attached to the workspace and are "
            "as accessible as the working directory (read and write). Relative tool paths still "
            "resolve against the working directory; use absolute paths to target these "
            "directories:\n\n- /srv/shared\n\n");
}

}  // namespace
}  // namespace kavrin::context
