/*
 * Tests for save_skill_tool, which reads the newest session message log under .kavrin/sessions and
 * writes its desktop tool calls as numbered steps into .agents/skills/<name>/SKILL.md. The helpers
 * build JSONL lines: call_line builds an assistant message with tool calls, and tool_line builds
 * the matching tool result. fixture_session mixes successes, a failure, a non-desktop tool, a
 * blank line and a non-JSON result. The tests check the exact file text, refused names, missing or
 * blank arguments, and absent or broken logs.
 */
#include "tools/skill.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "session/message_log.h"
#include "support/test_util.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

// The session store's reader, as the run set-up hands it down.
base::Result<ToolResult> save_skill_tool(const base::Json& args, const fs::path& work_dir) {
  // This overload supplies the log reader argument, so the tests below call the tool with just the
  // arguments and the workspace.
  return tools::save_skill_tool(args, work_dir, [](const fs::path& log, const auto& on_message) {
    return session::for_each_log_message(log, SIZE_MAX, on_message);
  });
}

std::string tool_line(const std::string& id, const base::Json& result) {
  // String results go into "content" as they are, and other JSON is dumped to text. A result
  // therefore reaches the log as a string, as the reader expects.
  return base::Json{
      {"ts", "2026-01-01T00:00:00Z"},
      {"role", "tool"},
      {"tool_call_id", id},
      {"content", result.is_string() ? result.get<std::string>() : base::dump_json(result)}}
      .dump();
}

std::string call_line(std::vector<std::pair<std::string, std::string>> calls) {
  base::Json list = base::Json::array();
  for (auto& [id, name] : calls) {
    // Every call gets the same arguments text, which is why each expected step shows the parameter
    // {"x":1}.
    list.push_back({{"id", id},
                    {"type", "function"},
                    {"function", {{"name", name}, {"arguments", "{\"x\":1}"}}}});
  }
  return base::Json{
      {"ts", "2026-01-01T00:00:00Z"}, {"role", "assistant"}, {"content", ""}, {"tool_calls", list}}
      .dump();
}

// A session in which the user asked for desktop work: successes, a failure, other tools.
std::string fixture_session() {
  // The line is 121 characters, one more than the 120 kept on a step's result line. The expected
  // file therefore shows 120 'w's followed by an ellipsis.
  std::string long_line(121, 'w');
  std::vector<std::string> lines = {
      R"({"ts":"x","role":"user","content":"open the report"})",
      call_line({{"c1", "desktop_click"}, {"c2", "desktop_type"}, {"c3", "read_file"}}),
      tool_line("c1", {{"success", true}, {"output", "Clicked at (1, 2)\r\nmore"}}),
      tool_line("c2", {{"success", false}, {"output", "failed"}}),
      tool_line("c3", {{"success", true}, {"output", "text"}}),
      "",
      call_line({{"c4", "desktop_key"}, {"c5", "desktop_scroll"}, {"c6", "desktop_hover"}}),
      tool_line("c4", base::Json("plain text, not JSON")),
      tool_line("c5", {{"success", true}, {"output", long_line}}),
      tool_line("c6", {{"success", true}, {"output", "\nsecond line"}}),
  };
  std::string text;
  for (auto& l : lines) text += l + "\n";
  return text;
}

TEST(SaveSkill, WritesTheStepsOfTheNewestSession) {
  test::TempDir dir;
  // The fixture goes in directory "a" and a blank log in "b". The modification times make "a" the
  // newer one, so the log is chosen by write time, not by directory name.
  auto older = dir.write(".kavrin/sessions/a/messages.jsonl", fixture_session());
  auto newer = dir.write(".kavrin/sessions/b/messages.jsonl", "\n");
  auto now = fs::file_time_type::clock::now();
  fs::last_write_time(newer, now - std::chrono::hours(2));
  fs::last_write_time(older, now - std::chrono::hours(1));

  // The name is padded with spaces, and the path uses the trimmed "report".
  base::Json args = {{"name", " report "}, {"title", "Report"}, {"description", "Makes it"}};
  auto r = save_skill_tool(args, dir.path());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->output, "Skill 已保存到 .agents/skills/report/SKILL.md");
  // The steps are c1, c4, c5 and c6, numbered 1 to 4. c2 reported failure and c3 is read_file, so
  // neither appears. c4's result was not JSON, so its step has no arrow line.
  const std::string expected =
      "---\nname: Report\ndescription: Makes it\n---\n\n# Report\n\nMakes it\n\n"
      "## 前置条件\n\n<!-- 运行此 Skill 前需要准备的环境或应用 -->\n\n## 操作步骤\n\n"
      "1. `desktop_click` — 参数: `{\"x\":1}`\n   → Clicked at (1, 2)\n"
      "2. `desktop_key` — 参数: `{\"x\":1}`\n"
      "3. `desktop_scroll` — 参数: `{\"x\":1}`\n   → " +
      std::string(120, 'w') +
      "…\n"
      "4. `desktop_hover` — 参数: `{\"x\":1}`\n"
      "\n## 预期结果\n\n<!-- 执行完成后应达成的状态 -->\n\n## 使用方式\n\n"
      "在聊天中通过「+」菜单选择此 Skill，或直接说「用 Report skill」。\n";
  EXPECT_EQ(dir.read(".agents/skills/report/SKILL.md"), expected);

  // Saving again under the same name overwrites the file, and the reply adds a note saying so.
  auto again = save_skill_tool(args, dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->output, "Skill 已保存到 .agents/skills/report/SKILL.md（已覆盖同名 Skill）");
}

TEST(SaveSkill, RefusedNamesAndArguments) {
  test::TempDir dir;
  dir.write(".kavrin/sessions/a/messages.jsonl", fixture_session());
  // Names containing a path separator, a dot segment or a tab are refused as a soft failure: the
  // result is ok but success is false. Nothing is created, not even .agents.
  for (const char* name : {"../x", "a/b", "a\\b", "..", ".", "a\tb"}) {
    auto r = save_skill_tool({{"name", name}, {"title", "t"}, {"description", "d"}}, dir.path());
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->output, std::string("非法技能名：") + name);
  }
  EXPECT_FALSE(fs::exists(dir / ".agents"));
  EXPECT_FALSE(fs::exists(dir / "x"));
  auto chinese =
      save_skill_tool({{"name", "报表"}, {"title", "t"}, {"description", "d"}}, dir.path());
  ASSERT_TRUE(chinese.ok());
  EXPECT_TRUE(chinese->success);

  // A name of only spaces counts as empty after trimming, which is again a soft failure.
  auto blank = save_skill_tool({{"name", "  "}, {"title", "t"}, {"description", "d"}}, dir.path());
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->output, "参数 name、title、description 均不能为空");
  // A missing title is a hard error, unlike a blank one. The message names 'title' even though
  // description is also not a string.
  auto missing = save_skill_tool({{"name", "n"}, {"description", 3}}, dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Missing 'title' argument");
}

TEST(SaveSkill, NoSessionOrBrokenSession) {
  test::TempDir dir;
  base::Json args = {{"name", "n"}, {"title", "t"}, {"description", "d"}};
  // With no sessions directory, the tool replies with a soft message telling the user to finish a
  // conversation first.
  auto none = save_skill_tool(args, dir.path());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->output,
            "未找到会话记录。请先完成一次对话，或确认工作区下存在 .kavrin/sessions/ 目录。");
  // The second line, "{oops", is not valid JSON. The reply is a soft failure that starts with the
  // parse-failure prefix.
  dir.write(".kavrin/sessions/a/messages.jsonl", "{\"role\":\"user\",\"content\":\"x\"}\n{oops\n");
  auto broken = save_skill_tool(args, dir.path());
  ASSERT_TRUE(broken.ok());
  EXPECT_FALSE(broken->success);
  EXPECT_TRUE(broken->output.starts_with("解析会话消息失败：")) << broken->output;
}

}  // namespace
}  // namespace kavrin::tools
