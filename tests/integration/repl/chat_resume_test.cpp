// Resuming a saved session at the chat: the greeting's title while long texts are still in the
// log, the line shown while the first line waits for them, and the resume picker given up.
#include <gmock/gmock.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "chat_fixture.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ChatResumeTest : public ChatTest {
 protected:
  // A saved session of three messages whose first user message is `first`.
  void write_session(const std::string& id, const std::string& first,
                     const std::string& answer = "the first answer") {
    std::string log;
    auto record = [&](const char* role, const std::string& content) {
      nlohmann::ordered_json m;
      m["ts"] = "2026-01-01T00:00:00Z";
      m["role"] = role;
      m["content"] = content;
      log += m.dump() + "\n";
    };
    record("system", "the system prompt");
    record("user", first);
    record("assistant", answer);
    nlohmann::ordered_json manifest;
    manifest["version"] = 1;
    manifest["session_id"] = id;
    manifest["work_dir"] = work().string();
    manifest["committed_epoch"] = 0;
    manifest["msg_count"] = 3;
    manifest["estimated_tokens"] = 10;
    manifest["created_at"] = "2026-01-01T00:00:00Z";
    manifest["updated_at"] = "2026-01-01T00:00:00Z";
    home_.root().write("work/.kavrin/sessions/" + id + "/messages.jsonl", log);
    home_.root().write("work/.kavrin/sessions/" + id + "/manifest.json", manifest.dump(2));
  }
  static std::string long_text() {
    std::string text = "long first question\n";
    while (text.size() < 6000) text += "more of the long question " + std::to_string(text.size());
    return text;
  }
};

// The greeting is drawn while the long first message is still in the log: its title is the
// one `kavrin sessions` lists. The first line waits for the read-back with a line on the screen,
// and the turn and the saved log have the text whole.
TEST_F(ChatResumeTest, GreetingTitleAndTheReadBackWaitAreShown) {
  const std::string first = long_text();
  write_session("s1", first);
  std::filesystem::path gate = home_.root() / "read-back-gate";
  reply_text("answered after the read-back");
  auto tmux = start("chat --resume s1", true, "KAVRIN_TEST_READ_BACK_GATE='" + gate.string() + "'");
  std::string screen = tmux->wait_for("│ ❯ work");
  EXPECT_THAT(screen, HasSubstr("[会话已恢复] s1 · long first question（3 条消息）"));
  EXPECT_THAT(screen, Not(HasSubstr("<空消息>")));
  auto listed = home_.run({"sessions"});
  EXPECT_THAT(listed.out, HasSubstr("3 条\tlong first question\n"));

  line(*tmux, "go on");
  tmux->wait_for("正在读回会话的长文本…");
  EXPECT_EQ(server_.request_count(), 0u);
  home_.root().write("read-back-gate", "");
  tmux->wait_for("╰─ 回合 1");
  auto body = server_.requests().at(0).json();
  ASSERT_GE(body["messages"].size(), 4u);
  EXPECT_EQ(body["messages"][1]["content"], first);
  EXPECT_EQ(user_text(0), "go on");
  std::string log = read_file(work() / ".kavrin/sessions/s1/messages.jsonl");
  EXPECT_THAT(log, HasSubstr(nlohmann::json(first).dump()));
  EXPECT_THAT(log, HasSubstr("answered after the read-back"));
}

// While the typed line waits for the read-back, Ctrl+C gives that line up (nothing is sent, the
// next line goes through once the texts are back) and SIGTERM ends the chat at once.
TEST_F(ChatResumeTest, CtrlCAndSigtermAreHeardWhileALineWaitsForTheReadBack) {
  for (bool sigterm : {true, false}) {
    SCOPED_TRACE(sigterm ? "SIGTERM" : "Ctrl+C");
    const std::string first = long_text();
    write_session("s1", first);
    std::filesystem::path gate = home_.root() / "read-back-gate";
    std::filesystem::remove(gate);
    const size_t before = server_.request_count();
    reply_text("answered the second line");
    auto tmux =
        start("chat --resume s1", true, "KAVRIN_TEST_READ_BACK_GATE='" + gate.string() + "'");
    tmux->wait_for("│ ❯ work");
    line(*tmux, "the first line");
    tmux->wait_for("正在读回会话的长文本…");
    if (sigterm) {
      int pid = chat_pid(*tmux);
      ASSERT_GT(pid, 0);
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
      EXPECT_THAT(tmux->wait_for("[exit "), HasSubstr("[exit 0]"));
      EXPECT_EQ(server_.request_count(), before);
      continue;
    }
    tmux->keys({"C-c"});
    tmux->wait_for("[已中断当前回合]");
    wait_count(*tmux, "│ ❯ work", 2);
    EXPECT_EQ(server_.request_count(), 0u);
    home_.root().write("read-back-gate", "");
    line(*tmux, "the second line");
    tmux->wait_for("╰─ 回合 1");
    ASSERT_EQ(server_.request_count(), 1u);
    auto body = server_.requests().at(0).json();
    EXPECT_EQ(body["messages"][1]["content"], first);
    EXPECT_EQ(user_text(0), "the second line");
    EXPECT_THAT(body.dump(), Not(HasSubstr("the first line")));
    line(*tmux, "/exit");
    EXPECT_THAT(tmux->wait_for("[exit "), HasSubstr("[exit 0]"));
  }
}

// Another program cuts the log while its long texts are read back: the text cut away reaches
// neither the model nor the disk as an empty message but as a note, the user is told, the text
// that came back goes whole, and the conversation is saved to a new session, the old log left
// as it is.
TEST_F(ChatResumeTest, ATextCutFromTheLogDuringTheReadBackIsSaidNotSentEmpty) {
  const std::string first = long_text();
  const std::string answer = "long answer\n" + std::string(6000, 'a');
  write_session("s1", first, answer);
  std::filesystem::path gate = home_.root() / "read-back-gate";
  reply_text("answered despite the cut");
  auto tmux = start("chat --resume s1", true, "KAVRIN_TEST_READ_BACK_GATE='" + gate.string() + "'");
  tmux->wait_for("│ ❯ work");
  std::filesystem::path log_path = work() / ".kavrin/sessions/s1/messages.jsonl";
  std::string log = read_file(log_path);
  size_t cut = log.find("\"assistant\"");
  ASSERT_NE(cut, std::string::npos);
  cut = log.rfind('\n', cut) + 1;
  std::filesystem::resize_file(log_path, cut);
  home_.root().write("read-back-gate", "");
  line(*tmux, "go on");
  std::string screen = tmux->wait_for("╰─ 回合 1");
  EXPECT_THAT(screen, HasSubstr("[会话] 1 条长文本未能从会话日志读回"));
  auto body = server_.requests().at(0).json();
  ASSERT_EQ(body["messages"].size(), 4u);
  for (const auto& m : body["messages"]) EXPECT_NE(m["content"], "") << m.dump();
  EXPECT_EQ(body["messages"][1]["content"], first);
  EXPECT_THAT(body["messages"][2]["content"].get<std::string>(), HasSubstr("已从会话日志中丢失"));
  line(*tmux, "/exit");
  screen = tmux->wait_for("[exit ");
  EXPECT_THAT(screen, HasSubstr("原会话日志缺少读回的长文本"));
  EXPECT_THAT(screen, Not(HasSubstr("已在别处保存过")));
  EXPECT_EQ(read_file(log_path), log.substr(0, cut));
  std::string forked;
  for (const auto& e : std::filesystem::directory_iterator(work() / ".kavrin/sessions"))
    if (e.path().filename() != "s1") forked = read_file(e.path() / "messages.jsonl");
  EXPECT_THAT(forked, HasSubstr(nlohmann::json(first).dump()));
  EXPECT_THAT(forked, HasSubstr("已从会话日志中丢失"));
  EXPECT_THAT(forked, HasSubstr("answered despite the cut"));
  EXPECT_THAT(forked, Not(HasSubstr("\"content\":\"\"")));
}

// `chat --resume` without an id: Ctrl+C gives the picker up as Esc does, and the chat starts
// fresh.
TEST_F(ChatResumeTest, CtrlCInTheResumePickerStartsAFreshChat) {
  write_session("s1", "a short question");
  std::string key = "KAVRIN_LLM_API_KEY=sk-test KAVRIN_LLM_API_BASE='" + server_.base_url() + "'";
  // The picker draws on standard error, which the fixture sends to a file: here it is the pane.
  auto tmux = start("chat --resume", false, key + " sh -c 'exec \"$@\" 2>/dev/tty' sh");
  tmux->wait_for("选择要恢复的会话");
  EXPECT_THAT(tmux->screen(), HasSubstr("s1 · 3 条 · a short question"));
  tmux->keys({"C-c"});
  std::string screen = tmux->wait_for("│ ❯ work");
  EXPECT_THAT(screen, HasSubstr("未恢复会话，开始新的对话"));
  EXPECT_THAT(screen, Not(HasSubstr("本工作区暂无保存的会话")));
  EXPECT_THAT(screen, Not(HasSubstr("[会话已恢复]")));
  EXPECT_THAT(screen, Not(HasSubstr("操作已中断")));
  line(*tmux, "/exit");
  EXPECT_THAT(tmux->wait_for("[exit "), HasSubstr("[exit 0]"));
}

}  // namespace
}  // namespace kavrin::test
