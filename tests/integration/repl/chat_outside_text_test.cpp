// Text from outside (files, tool results, command files, names in the work dir, session files,
// config entries) reaches the screen and the export file without its control sequences, and
// the default export name is never written through a link.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "chat_fixture.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Visible once its ESC is gone; in colour on the pane (and in the capture) if it got through.
constexpr const char* kRed = "\x1b[31mRED";
constexpr const char* kRedShown = "[31mRED";

class OutsideTextTest : public ChatTest {
 protected:
  // A saved session whose first user message and update time carry escapes.
  void write_session(const std::string& id) {
    nlohmann::ordered_json m;
    m["ts"] = "2026-01-01T00:00:00Z";
    m["role"] = "user";
    m["content"] = std::string("first ") + kRed;
    nlohmann::ordered_json manifest;
    manifest["version"] = 1;
    manifest["session_id"] = id;
    manifest["work_dir"] = work().string();
    manifest["committed_epoch"] = 0;
    manifest["msg_count"] = 1;
    manifest["estimated_tokens"] = 1;
    manifest["created_at"] = "2026-01-01T00:00:00Z";
    manifest["updated_at"] = "2026-01-01T00:00:00Z\x1b[32mGREEN";
    home_.root().write("work/.kavrin/sessions/" + id + "/messages.jsonl", m.dump() + "\n");
    home_.root().write("work/.kavrin/sessions/" + id + "/manifest.json", manifest.dump(2));
  }
};

TEST_F(OutsideTextTest, PromptEchoToolResultsAndResumeGreetingAreClean) {
  write_session("s1");
  home_.root().write("work/esc.txt", std::string("file ") + kRed + "\x1b]0;title\x07 \xc2\x9b" +
                                         "33mC1 over\rwrite\n");
  reply_call("c1", "read_file", {{"path", "esc.txt"}});
  reply_text("done");
  auto tmux = start("chat --resume s1");
  std::string screen = tmux->wait_for("│ ❯ work");
  EXPECT_THAT(screen, HasSubstr(std::string("[会话已恢复] s1 · first ") + kRedShown));
  line(*tmux, "/sessions");
  screen = tmux->wait_for("[32mGREEN");
  EXPECT_THAT(screen, HasSubstr("  s1    2026-01-01T00:00:00Z[32mGREEN"));
  EXPECT_THAT(screen, HasSubstr("1 条    first [31mRED"));
  line(*tmux, "@esc.txt please");
  screen = tmux->wait_for("╰─ 回合 1");
  // Neither the echoed prompt nor the tool's line is moved over by the file's "\r".
  EXPECT_THAT(screen, HasSubstr("[文件引用 esc.txt]\n```\nfile [31mRED]0;title 33mC1 overwrite"));
  EXPECT_THAT(screen, HasSubstr("· read_file ✓ "));
  // The chat paints nothing here (NO_COLOR): any colour on the pane came from the outside.
  std::string painted = tmux->screen(true);
  EXPECT_THAT(painted, HasSubstr(kRedShown));
  EXPECT_THAT(painted, Not(HasSubstr("\x1b[31m")));
  EXPECT_THAT(painted, Not(HasSubstr("\x1b[32m")));
  EXPECT_THAT(painted, Not(HasSubstr("\x1b[33m")));
  // What the model got is the file as it is.
  EXPECT_THAT(user_text(0), HasSubstr(std::string("file ") + kRed));
}

// Bidirectional overrides and isolates would show a text in another order than it reads: the
// model's text and the tool lines reach the screen without them.
TEST_F(OutsideTextTest, BidiControlsNeverReachTheScreen) {
  const std::string rlo = "\u202e";
  reply_call("c1", "read_file", {{"path", "gpj" + rlo + "\u2066.exe\u2069.txt"}});
  reply_text("model says " + rlo + "txt.exe\u202c and \u2067isolated\u2069 end");
  auto tmux = start("chat");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "go");
  std::string screen = tmux->wait_for("╰─ 回合 1");
  EXPECT_THAT(screen, HasSubstr("model says txt.exe and isolated end"));
  EXPECT_THAT(screen, HasSubstr("gpj.exe.txt"));
  for (const char* bidi :
       {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066", "\u2067", "\u2068", "\u2069"})
    EXPECT_THAT(tmux->screen(true), Not(HasSubstr(bidi))) << bidi;
}

TEST_F(OutsideTextTest, HintsAndCompletionCandidatesAreClean) {
  home_.root().write(std::string("work/.claude/commands/zz\x1b[31mhint.md"), "Say hi.");
  home_.root().write(std::string("work/tab\x1b[32mone"), "");
  home_.root().write(std::string("work/tab\x1b[33mtwo"), "");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  tmux->text("/zz");
  EXPECT_THAT(tmux->wait_for("/zz[31mhint"), HasSubstr("│ ❯ work /zz[31mhint"));
  tmux->keys({"C-u"});
  tmux->text("tab");
  tmux->keys({"Tab"});  // completes what the two names share, escape bytes included
  EXPECT_THAT(tmux->wait_for("tab[3"), HasSubstr("│ ❯ work tab[3"));
  tmux->keys({"Tab"});
  EXPECT_THAT(tmux->wait_for("tab[33mtwo"), HasSubstr("tab[32mone  tab[33mtwo"));
  std::string painted = tmux->screen(true);
  for (const char* sgr : {"\x1b[31m", "\x1b[32m", "\x1b[33m"})
    EXPECT_THAT(painted, Not(HasSubstr(sgr))) << painted;
}

TEST_F(OutsideTextTest, DefaultExportIsMadeNewAndAsksBeforeReplacing) {
  write_session("s1");
  home_.root().write("victim.txt", "mine");
  std::filesystem::path name = work() / "kavrin-export-s1.md";
  std::filesystem::create_symlink(home_.root() / "victim.txt", name);
  auto tmux = start("chat --resume s1");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/export");
  EXPECT_THAT(tmux->wait_for("[y/N]"),
              HasSubstr("[导出] kavrin-export-s1.md 已存在，覆盖？ [y/N]"));
  tmux->text("n");
  EXPECT_THAT(tmux->wait_for("[导出] 已取消"),
              HasSubstr("[导出] 已取消（kavrin-export-s1.md 未改动）"));
  EXPECT_TRUE(std::filesystem::is_symlink(name));
  line(*tmux, "/export");
  wait_count(*tmux, "[y/N]", 2);
  tmux->text("y");
  EXPECT_THAT(tmux->wait_for("[导出] kavrin-export-s1.md\n"),
              HasSubstr("[导出] kavrin-export-s1.md\n"));
  EXPECT_EQ(read_file(home_.root() / "victim.txt"), "mine");
  EXPECT_FALSE(std::filesystem::is_symlink(name));
  std::string md = read_file(name);
  EXPECT_THAT(md, HasSubstr(std::string("first ") + kRedShown));
  EXPECT_THAT(md, Not(HasSubstr("\x1b")));
}

TEST_F(OutsideTextTest, McpListKeepsEachEntryOnItsLine) {
  auto added = home_.run({"mcp", "add", "bad\nname\x1b]0;t\x07", "--command", "node x.js"});
  ASSERT_EQ(added.status, 0) << added.err;
  auto listed = home_.run({"mcp", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "已配置的 MCP 服务器：\n  badname]0;t  [开]  stdio  node\n");
}

}  // namespace
}  // namespace kavrin::test
