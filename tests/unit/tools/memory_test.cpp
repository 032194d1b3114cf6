#include "tools/memory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "support/entry_exchanger.h"
#include "support/test_util.h"

namespace kavrin::tools {
namespace {

TEST(MergeMemorySection, Cases) {
  struct Case {
    const char* existing;
    const char* title;
    const char* content;
    const char* expected;
  };
  const Case cases[] = {
      // A new file.
      {"", "T", "C", "## T\n\nC\n\n"},
      // The same title again: its text up to the next "## " is replaced; the blank line
      // that separated it from the next section goes with it.
      {"## T\n\nold\n\n## U\n\nu\n\n", "T", "new", "## T\n\nnew\n## U\n\nu\n\n"},
      // A second title is appended.
      {"## T\n\nC\n\n", "U", "D", "## T\n\nC\n\n## U\n\nD\n\n"},
      // A deeper heading counts as the section of its title.
      {"### T\nx\n", "T", "C", "### T\n\nC\n"},
      // No final LF: the section follows the last character directly.
      {"## T\n\nC", "U", "D", "## T\n\nC## U\n\nD\n\n"},
      // CR LF line ends never match, so the section is appended.
      {"## T\r\n\r\nC\r\n", "T", "D", "## T\r\n\r\nC\r\n## T\n\nD\n\n"},
      // Text before the first heading stays, even when it reads like the title.
      {"T\nnotes\n## T\n\nold\n", "T", "new", "T\nnotes\n## T\n\nnew\n"},
      {"# Memory\n\n## A\n\na\n", "B", "b", "# Memory\n\n## A\n\na\n## B\n\nb\n\n"},
      // Leading empty lines of the result are dropped.
      {"\n\n", "T", "C", "## T\n\nC\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_memory_section(c.existing, c.title, c.content), c.expected)
        << "existing: " << c.existing;
  }
}

}  // namespace
}  // namespace kavrin::tools

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

TEST(SaveMemoryTool, WritesAndReplacesSections) {
  test::TempDir dir;
  auto r = save_memory_tool({{"title", " T "}, {"content", "C\n"}}, dir.path());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->output, "已写入工作区记忆：T（同标题条目已覆盖）");
  EXPECT_EQ(dir.read(".kavrin-memory.md"), "## T\n\nC\n\n");
  ASSERT_TRUE(save_memory_tool({{"title", "U"}, {"content", "D"}}, dir.path()).ok());
  ASSERT_TRUE(save_memory_tool({{"title", "T"}, {"content", "E"}}, dir.path()).ok());
  EXPECT_EQ(dir.read(".kavrin-memory.md"), "## T\n\nE\n## U\n\nD\n\n");
}

TEST(SaveMemoryTool, BlankOrMissingArgumentsFail) {
  test::TempDir dir;
  for (base::Json args : {base::Json{{"title", "  "}, {"content", "c"}}, base::Json{{"title", "t"}},
                          base::Json{{"title", 1}, {"content", "c"}}}) {
    auto r = save_memory_tool(args, dir.path());
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->output, "参数 title、content 均不能为空");
  }
  EXPECT_FALSE(fs::exists(dir / ".kavrin-memory.md"));
}

TEST(SaveMemoryTool, NeverWipesOrLeavesTheWorkDir) {
  test::TempDir dir, outside;
  dir.write(".kavrin-memory.md", "## Old\n\nlatin-1 \xE9t\xE9\n");
  auto r = save_memory_tool({{"title", "T"}, {"content", "C"}}, dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("写入记忆文件失败：")) << r.error().message();
  EXPECT_EQ(dir.read(".kavrin-memory.md"), "## Old\n\nlatin-1 \xE9t\xE9\n");

  test::TempDir linked;
  outside.write("profile", "keep\n");
  fs::create_symlink(outside / "profile", linked / ".kavrin-memory.md");
  auto out = save_memory_tool({{"title", "T"}, {"content", "C"}}, linked.path());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(outside.read("profile"), "keep\n");

  // A FIFO in the memory file's place is neither waited on nor replaced.
  test::TempDir fifo;
  auto made = platform::run_capture({{"mkfifo", (fifo / ".kavrin-memory.md").native()}},
                                    std::chrono::seconds(10));
  ASSERT_TRUE(made.ok() && made->outcome.status.success());
  auto piped = save_memory_tool({{"title", "T"}, {"content", "C"}}, fifo.path());
  ASSERT_FALSE(piped.ok());
  EXPECT_TRUE(piped.error().message().starts_with("写入记忆文件失败：")) << piped.error().message();
  EXPECT_TRUE(fs::is_fifo(fifo / ".kavrin-memory.md"));

  // A file past the memory cap (sparse here: 4 GiB) is refused before a byte is read.
  test::TempDir huge;
  std::filesystem::resize_file(huge.write(".kavrin-memory.md", ""), 4ull << 30);
  auto big = save_memory_tool({{"title", "T"}, {"content", "C"}}, huge.path());
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().message().find("larger than"), std::string::npos) << big.error().message();
  EXPECT_EQ(fs::file_size(huge / ".kavrin-memory.md"), 4ull << 30);
}

// The memory file is exchanged with a link to another file, again and again, while sections are
// saved: the other file's text never reaches the memory file.
TEST(SaveMemoryTool, AMemoryFileSwappedForALinkIsNeverReadThroughIt) {
  test::TempDir top;
  top.write("outside/secret", "## Secret\n\nsecret text\n");
  int saved = 0, merged = 0, exchanged = 0;
  for (int i = 0; i < 100; ++i) {
    fs::path work = top / ("work" + std::to_string(i));
    top.write("work" + std::to_string(i) + "/.kavrin-memory.md", "## Inside\n\nmine\n");
    fs::path swap = top / ("swap" + std::to_string(i));
    fs::create_symlink(top / "outside/secret", swap);
    test::EntryExchanger swapper(work / ".kavrin-memory.md", swap);
    auto r = save_memory_tool({{"title", "T"}, {"content", "C"}}, work);
    swapper.stop();
    exchanged += swapper.exchanges();
    if (r.ok()) ++saved;
    // Wherever the exchanges left the written file.
    for (const fs::path& p : {work / ".kavrin-memory.md", swap})
      if (!fs::is_symlink(p) && test::read_file(p).find("secret text") != std::string::npos)
        ++merged;
  }
  EXPECT_EQ(merged, 0) << "of " << saved << " saves, over " << exchanged << " exchanges";
  EXPECT_EQ(test::read_file(top / "outside/secret"), "## Secret\n\nsecret text\n");
}

}  // namespace
}  // namespace kavrin::tools
