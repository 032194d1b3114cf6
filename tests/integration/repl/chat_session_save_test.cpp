// What the chat's saves do with a session that changed on disk while the chat held it: another
// chat's turns make this chat's turns a session of their own, a rename is kept, a deletion is
// said; and a save that fails is said at once and tried again.
#include <gmock/gmock.h>

#include "chat_fixture.h"
#include "support/saved_session.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ChatSessionSave : public ChatTest {
 protected:
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    if (std::filesystem::exists(sessions()))
      for (const auto& e : std::filesystem::directory_iterator(sessions()))
        out.push_back(e.path().filename().string());
    return out;
  }
  // A session saved by a chat of one turn, "first question".
  std::string first_session() {
    reply_text("first answer");
    auto r = home_.run({"chat"}, env(), std::string("first question\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    auto all = ids();
    return all.size() == 1 ? all[0] : "";
  }
  // Sends a prompt and waits for the turn's footer.
  static void turn(TmuxSession& tmux, const std::string& prompt, int n) {
    line(tmux, prompt);
    std::string footer = "╰─ 回合 " + std::to_string(n);
    ASSERT_THAT(tmux.wait_for(footer, 30), HasSubstr(footer)) << "waited for " << footer;
  }
  static void leave(TmuxSession& tmux) {
    line(tmux, "/exit");
    ASSERT_THAT(tmux.wait_for("[exit ", 30), HasSubstr("[exit 0]"));
  }
};

TEST_F(ChatSessionSave, TwoChatsOnOneSessionKeepAllFourTurnsAcrossTwoIds) {
  const std::string id = first_session();
  ASSERT_FALSE(id.empty());
  auto a = start("--session-id " + id);
  auto b = start("--session-id " + id);
  ASSERT_THAT(a->wait_for("│ ❯ work"), HasSubstr("│ ❯ work"));
  ASSERT_THAT(b->wait_for("│ ❯ work"), HasSubstr("│ ❯ work"));
  reply_text("answer A1");
  turn(*a, "from-A-1", 1);
  reply_text("answer B1");
  turn(*b, "from-B-1", 1);
  reply_text("answer A2");
  turn(*a, "from-A-2", 2);
  reply_text("answer B2");
  turn(*b, "from-B-2", 2);
  leave(*a);
  leave(*b);

  // A kept the session; B's save found A's turns there and went on under a new id.
  auto all = ids();
  ASSERT_EQ(all.size(), 2u);
  const std::string fork = all[0] == id ? all[1] : all[0];
  EXPECT_THAT(b->screen(), HasSubstr("[已分支] " + id + " → " + fork));
  EXPECT_THAT(a->screen(), Not(HasSubstr("[已分支]")));
  std::string kept = read_file(sessions() / id / "messages.jsonl");
  std::string forked = read_file(sessions() / fork / "messages.jsonl");
  for (const char* text : {"first question", "from-A-1", "from-A-2"})
    EXPECT_THAT(kept, HasSubstr(text));
  for (const char* text : {"first question", "from-B-1", "from-B-2"})
    EXPECT_THAT(forked, HasSubstr(text));
  EXPECT_THAT(kept, Not(HasSubstr("from-B")));
  EXPECT_THAT(forked, Not(HasSubstr("from-A")));
}

TEST_F(ChatSessionSave, ARenameStaysAndADeletionIsSaidAtTheNextSave) {
  const std::string id = first_session();
  ASSERT_FALSE(id.empty());
  auto chat = start("--session-id " + id);
  ASSERT_THAT(chat->wait_for("│ ❯ work"), HasSubstr("│ ❯ work"));

  ASSERT_EQ(home_.run({"sessions", "rename", id, "kept title"}).status, 0);
  reply_text("one");
  turn(*chat, "after the rename", 1);
  EXPECT_THAT(read_file(sessions() / id / "manifest.json"), HasSubstr("\"title\": \"kept title\""));
  EXPECT_THAT(chat->screen(), Not(HasSubstr("[已分支]")));

  ASSERT_EQ(home_.run({"sessions", "delete", id}).status, 0);
  ASSERT_FALSE(std::filesystem::exists(sessions() / id));
  reply_text("two");
  turn(*chat, "after the deletion", 2);
  EXPECT_THAT(chat->screen(), HasSubstr("[会话已重新保存] " + id));
  EXPECT_THAT(read_file(sessions() / id / "messages.jsonl"), HasSubstr("after the deletion"));
  EXPECT_EQ(ids().size(), 1u);
  leave(*chat);
}

// Under a file-size limit the save fails with "File too large" instead of killing the chat;
// the failure is said after the turn and again at the exit, which tries once more, and the
// chat ends with a failure that names what was not saved.
TEST_F(ChatSessionSave, AFailedSaveIsSaidAndTriedAgainAtTheExit) {
  std::string key = "KAVRIN_LLM_API_KEY=sk-test KAVRIN_LLM_API_BASE='" + server_.base_url() + "'";
  // The modules are loaded from their files: a copy into memory would meet the limit too.
  auto chat = start(
      "", false, key + " KAVRIN_MODULE_DIR='" + bin_dir().string() + "' prlimit --fsize=1024 --");
  ASSERT_THAT(chat->wait_for("│ ❯ work"), HasSubstr("│ ❯ work"));
  reply_text("short answer");
  turn(*chat, "a question", 1);
  std::string screen = chat->screen();
  EXPECT_THAT(screen, HasSubstr("[保存失败] "));
  EXPECT_THAT(screen, HasSubstr("File too large"));
  line(*chat, "/exit");
  screen = chat->wait_for("[exit ", 30);
  EXPECT_THAT(screen, HasSubstr("[exit 1]"));
  size_t said = 0;
  for (size_t at = screen.find("[保存失败] "); at != std::string::npos;
       at = screen.find("[保存失败] ", at + 1))
    ++said;
  EXPECT_EQ(said, 2u) << screen;
  EXPECT_THAT(err(), HasSubstr("会话未保存：会话 "));
  EXPECT_THAT(err(), HasSubstr(" 的最近 1 个回合没有写入磁盘"));
}

// A /clear whose save failed leaves that conversation's turns unsaved too: the end names both.
TEST_F(ChatSessionSave, TurnsAClearLeftUnsavedAreNamedAtTheEnd) {
  std::string key = "KAVRIN_LLM_API_KEY=sk-test KAVRIN_LLM_API_BASE='" + server_.base_url() + "'";
  auto chat = start(
      "", false, key + " KAVRIN_MODULE_DIR='" + bin_dir().string() + "' prlimit --fsize=1024 --");
  ASSERT_THAT(chat->wait_for("│ ❯ work"), HasSubstr("│ ❯ work"));
  reply_text("first answer");
  turn(*chat, "a question", 1);
  line(*chat, "/clear");
  std::string screen = chat->wait_for("[新会话] 当前 ");
  size_t at = screen.find("[新会话] 当前 ") + std::string("[新会话] 当前 ").size();
  std::string second = screen.substr(at, screen.find('\n', at) - at);
  reply_text("second answer");
  turn(*chat, "another question", 2);
  line(*chat, "/exit");
  EXPECT_THAT(chat->wait_for("[exit ", 30), HasSubstr("[exit 1]"));
  EXPECT_THAT(err(), HasSubstr("的最近 1 个回合、会话 " + second + " 的最近 1 个回合没有写入磁盘"));
}

// What a save of a condensation leaves when a kill cuts it short: the manifest is written first,
// then the layers, then the log, so the next chat finds the new manifest beside the old or the
// new layers and the old log. Either resumes with its archive, and the next save keeps it.
TEST_F(ChatSessionSave, ASaveCutShortByAKillLeavesTheArchiveToTheNextSave) {
  auto record = [](const char* goal, int epoch) {
    return R"({"epoch":)" + std::to_string(epoch) + R"(,"entry":{"user_goal":")" + goal +
           R"(","tool_summaries":[],"decisions":[],"files":[],"keywords":[]}})";
  };
  struct Case {
    const char* name;
    std::string layers;  // as the kill left them
    std::vector<std::string> goals;
  } cases[] = {
      {"before the layers",
       R"({"version":1,"warm":[)" + record("the earliest goal", 1) + "]}",
       {"the earliest goal"}},
      {"before the log",
       R"({"version":1,"warm":[)" + record("the earliest goal", 2) + "," +
           record("questions 0 to 2", 2) + "]}",
       {"the earliest goal", "questions 0 to 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = "work/.kavrin/sessions/s1/";
    std::string log = R"({"ts":"2026-01-01T00:00:00Z","role":"system","content":"sys"})"
                      "\n";
    for (int i = 0; i < 4; ++i)
      log += R"({"ts":"2026-01-01T00:00:00Z","role":"user","content":"question )" +
             std::to_string(i) + R"("})" + "\n" +
             R"({"ts":"2026-01-01T00:00:00Z","role":"assistant","content":"answer )" +
             std::to_string(i) + R"("})" + "\n";
    home_.root().write(dir + "messages.jsonl", log);
    home_.root().write(dir + "layers.json", c.layers);
    // The condensation's manifest: epoch 2, the condensed count.
    write_session_manifest(make_session_dir(work(), "s1"), work(), "s1", 3, 2);
    reply_text("resumed answer");
    auto r = home_.run({"chat", "--resume", "s1"}, env(), std::string("next question\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string saved = read_file(sessions() / "s1" / "layers.json");
    for (const std::string& goal : c.goals) EXPECT_THAT(saved, HasSubstr(goal));
    EXPECT_THAT(read_file(sessions() / "s1" / "messages.jsonl"), HasSubstr("resumed answer"));
  }
}

// Closing the terminal brings two hang-ups about 10 ms apart (the kernel's and the shell's):
// the second must not cut short the chat's orderly end. Each close, during a turn whose
// command runs, leaves the turn's question and its stopped call in the session's log.
TEST_F(ChatSessionSave, AWindowClosedDuringATurnKeepsTheTurn) {
  for (int close = 0; close < 3; ++close) {
    SCOPED_TRACE(close);
    const std::string question = "question-before-close-" + std::to_string(close);
    const std::string started = "started-" + std::to_string(close);
    reply_call("h" + std::to_string(close), "run_command",
               {{"command", "touch " + started + "; sleep 60"}});
    // An interactive shell runs the chat as its job, as in a terminal window.
    TmuxSession tmux("exec bash --norc --noprofile -i", 120, 50);
    ASSERT_TRUE(tmux.started());
    line(tmux, chat_command("--permission-mode bypass"));
    tmux.wait_for("│ ❯ work");
    int pid = 0;
    wait_until([&] { return (pid = chat_pid(tmux)) > 0; }, "the chat's process");
    line(tmux, question);
    wait_until([&] { return std::filesystem::exists(work() / started); },
               "the turn's command to start", std::chrono::seconds(20));
    tmux.kill_window();
    wait_until([pid] { return !process_running(pid); }, "the chat to end after the hang-up",
               std::chrono::seconds(35));

    std::string saved;
    for (const std::string& id : ids()) {
      std::string log = read_file(sessions() / id / "messages.jsonl");
      if (log.find(question) != std::string::npos) saved = log;
    }
    ASSERT_FALSE(saved.empty()) << "no session holds the turn's question" << err();
    EXPECT_THAT(saved, HasSubstr(started + "; sleep 60"));
    EXPECT_THAT(saved, HasSubstr("Kavrin was stopped by SIGHUP before this call finished."));
  }
}

}  // namespace
}  // namespace kavrin::test
