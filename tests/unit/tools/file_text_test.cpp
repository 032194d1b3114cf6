/*
 * Checks the text helpers behind the file tools and the memory and skill files. It covers line
 * numbering and counting, the short change summary for an edit, character-based truncation,
 * reading the memory file, wrapping a write error and rendering a skill as Markdown. Each case
 * compares exact strings, so any change in format shows up here.
 */
#include "tools/file_text.h"

#include <gtest/gtest.h>

#include "support/test_util.h"
#include "tools/memory_skill_text.h"

namespace kavrin::tools {
namespace {

TEST(FileText, NumberLines) {
  EXPECT_EQ(number_lines(""), "");
  // Numbers are right-aligned in six columns and followed by a tab. CRLF counts as a line end, and
  // a final line end adds no empty line.
  EXPECT_EQ(number_lines("a\r\nb\r\n"), "     1\ta\n     2\tb");
  EXPECT_EQ(number_lines("a\n\nb"), "     1\ta\n     2\t\n     3\tb");
  // A lone CR is no line end and stays in the text.
  EXPECT_EQ(number_lines("x\r"), "     1\tx\r");
  EXPECT_EQ(count_lines(""), 0u);
  EXPECT_EQ(count_lines("a\nb\n"), 2u);
  EXPECT_EQ(count_lines("a\nb"), 2u);
  // A single newline is one line, and an unterminated tail counts as a line, so 'a\nb' and
  // 'a\nb\n' both give 2.
  EXPECT_EQ(count_lines("\n"), 1u);
}

TEST(FileText, EditChangeSummary) {
  struct Case {
    std::string old_text, new_text, want;
  } cases[] = {
      {"foo", "", "deleted \"foo\""},
      {"", "bar", "inserted \"bar\""},
      {"", "", "replaced \"\" (no visible change)"},
      {"let x = 1;", "let x = 2;", "\"1;\" → \"2;\""},
      {"a\nb", "", "deleted \"a\\nb\""},
      {"a\tb", "a\\tb", "replaced \"a\\tb\" (no visible change)"},
      {"x\nold", "x\nnew", "\"old\" → \"new\""},
      {"k\nline one", "k\nline two", "\"one\" → \"two\""},
      {"p 12345678901234567890123456789", "p 2", "\"12345678901234567890\" → \"2\""},
      {"é1", "é2", "\"1\" → \"2\""},
      {"ab", "a\nb", "\"b\" → \"\nb\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(edit_change_summary(c.old_text, c.new_text), c.want) << c.old_text;
  std::string a = std::string(40, 'x') + "A";
  std::string b = std::string(40, 'x') + "B";
  // The two 41-character texts differ only in their last character. Each is shown as 40 'x's and
  // an ellipsis, so they read alike and the edit is reported as no visible change.
  EXPECT_EQ(edit_change_summary(a, b),
            "replaced \"" + std::string(40, 'x') + "…\" (no visible change)");
  // Counts characters, not bytes. Three two-byte letters cut at 2 keep two letters plus an
  // ellipsis. Text already at the limit gets no ellipsis.
  EXPECT_EQ(truncate_chars("äöü", 2), "äö…");
  EXPECT_EQ(truncate_chars("äö", 2), "äö");
}

TEST(MemorySkillText, MemoryFileAndError) {
  test::TempDir t;
  // A missing memory file reads as empty, and so does a file that is not valid UTF-8.
  EXPECT_EQ(read_memory_file(t.path()), "");
  t.write(".kavrin-memory.md", "# m\n");
  EXPECT_EQ(read_memory_file(t.path()), "# m\n");
  t.write(".kavrin-memory.md", "\xff\xfe");
  EXPECT_EQ(read_memory_file(t.path()), "");
  EXPECT_EQ(memory_write_error(base::Error("disk full")).message(), "写入记忆文件失败：disk full");
}

TEST(MemorySkillText, SkillMarkdown) {
  std::string tail =
      "\n## 预期结果\n\n<!-- 执行完成后应达成的状态 -->\n\n## 使用方式\n\n"
      "在聊天中通过「+」菜单选择此 Skill，或直接说「用 T skill」。\n";
  std::string head =
      "---\nname: T\ndescription: d\n---\n\n# T\n\nd\n\n## 前置条件\n\n"
      "<!-- 运行此 Skill 前需要准备的环境或应用 -->\n\n## 操作步骤\n\n";
  // With no steps, the steps section is empty between the fixed head and tail.
  EXPECT_EQ(render_skill_markdown("T", "d", {}), head + tail);
  // Each step is numbered and shows its tool and its arguments in backticks. A result, when given,
  // goes on an indented arrow line.
  EXPECT_EQ(render_skill_markdown(
                "T", "d",
                {{"desktop_click", "{\"x\":1}", std::nullopt}, {"desktop_type", "{}", "ok `x`"}}),
            head +
                "1. `desktop_click` — 参数: `{\"x\":1}`\n2. `desktop_type` — 参数: `{}`\n"
                "   → ok `x`\n" +
                tail);
}

}  // namespace
}  // namespace kavrin::tools
