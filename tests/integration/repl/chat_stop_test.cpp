// A stop that comes while the chat runs something other than a model turn: a `!` line, a
// UserPromptSubmit hook, a permission question, a streamed answer, the hooks of its end. The chat
// runs as the job of an interactive shell, as in a terminal window, so that closing the window
// brings the hang-ups a person's close brings.
#include <gmock/gmock.h>
#include <signal.h>

#include "chat_fixture.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ChatStop : public ChatTest {
 protected:
  // The session whose log holds `text`, and that log; empty when none does.
  std::string session_with(const std::string& text) const {
    if (!std::filesystem::exists(sessions())) return "";
    for (const auto& e : std::filesystem::directory_iterator(sessions()))
      if (has(read_file(e.path() / "messages.jsonl"), text)) return e.path().filename().string();
    return "";
  }
  std::string log_with(const std::string& text) const {
    std::string id = session_with(text);
    return id.empty() ? "" : read_file(sessions() / id / "messages.jsonl");
  }
  // The chat as the job of an interactive shell; returns its process once its prompt shows.
  int start_as_job(TmuxSession& tmux, const std::string& args = "") {
    EXPECT_TRUE(tmux.started());
    line(tmux, chat_command(args));
    tmux.wait_for("│ ❯ work");
    int pid = 0;
    wait_until([&] { return (pid = chat_pid(tmux)) > 0; }, "the chat's process");
    return pid;
  }
  static void answered_turn(TmuxSession& tmux, const std::string& prompt) {
    line(tmux, prompt);
    tmux.wait_for("╰─ 回合 1");
  }
  // Ends the chat the way the row says: the window closed (two hang-ups), or a signal.
  static void stop(TmuxSession& tmux, int pid, int how) {
    if (how == SIGHUP)
      tmux.kill_window();
    else
      ASSERT_EQ(::kill(pid, how), 0);
  }
};

// Once a stop came nothing new starts: a `!` line or a UserPromptSubmit hook that runs when the
// window closes (or SIGTERM comes) starts no turn, no request goes out and no command runs, and
// the chat ends, its session keeping the turn answered before. A Ctrl+C stops the line or the
// hook alike, and the chat goes back to its prompt.
TEST_F(ChatStop, AStopDuringAShellLineOrAPromptHookStartsNoTurn) {
  home_.root().write("config/hooks.json",
                     R"({"UserPromptSubmit":[{"command":"if grep -q slow; then touch ')" +
                         (work() / "started").string() + R"('; sleep 10; fi"}]})");
  // What a turn after the stop would do: run a command.
  server_.set_default(FakeReply::sse(
      sse::chat_tool_call_reply("late", "run_command", R"({"command":"touch after-stop"})")));
  struct Row {
    const char* name;
    int how;
    std::string input;
  } rows[] = {
      {"window closed during a ! line", SIGHUP, "!touch started; sleep 10"},
      {"window closed during the hook", SIGHUP, "a slow question"},
      {"SIGTERM during a ! line", SIGTERM, "!touch started; sleep 10"},
      {"SIGTERM during the hook", SIGTERM, "a slow question"},
      {"Ctrl+C during a ! line", SIGINT, "!touch started; sleep 10"},
      {"Ctrl+C during the hook", SIGINT, "a slow question"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(work() / "started");
    const std::string first = std::string("first question of ") + row.name;
    TmuxSession tmux("exec bash --norc --noprofile -i", 120, 50);
    int pid = start_as_job(tmux, "--permission-mode bypass");
    size_t before = server_.request_count();
    reply_text("first answer");
    answered_turn(tmux, first);
    ASSERT_EQ(server_.request_count(), before + 1);
    line(tmux, row.input);
    wait_until([&] { return std::filesystem::exists(work() / "started"); },
               "the line or the hook to start");
    if (row.how == SIGINT) {
      tmux.keys({"C-c"});
      tmux.wait_for("[已中断当前回合]");
      wait_count(tmux, "│ ❯ work", 3);
      line(tmux, "/exit");
    } else {
      stop(tmux, pid, row.how);
    }
    wait_until([pid] { return !process_running(pid); }, "the chat to end after the stop",
               std::chrono::seconds(15));

    EXPECT_EQ(server_.request_count(), before + 1) << "a request went out after the stop";
    EXPECT_FALSE(std::filesystem::exists(work() / "after-stop"));
    std::string log = log_with(first);
    ASSERT_FALSE(log.empty()) << "no session holds the first turn" << err();
    EXPECT_TRUE(has(log, "first answer"));
    EXPECT_FALSE(has(log, "sleep 10"));
    EXPECT_FALSE(has(log, "a slow question"));
  }
}

// A window closed at a permission question is a stop, as SIGTERM is, whichever comes first:
// the terminal's end that the question reads, or the hang-up's signal. The call is recorded as
// stopped by the hang-up, not refused by the user, and no request follows.
TEST_F(ChatStop, AWindowClosedAtAQuestionStopsTheCall) {
  server_.set_default(FakeReply::sse(sse::chat_text_reply({"after the question"})));
  for (int close = 0; close < 3; ++close) {
    SCOPED_TRACE(close);
    const std::string question = "asked-before-close-" + std::to_string(close);
    TmuxSession tmux("exec bash --norc --noprofile -i", 120, 50);
    int pid = start_as_job(tmux);
    size_t before = server_.request_count();
    reply_call("q" + std::to_string(close), "run_command", {{"command", "touch asked-file"}});
    line(tmux, question);
    tmux.wait_for("[y/N]");
    tmux.kill_window();
    wait_until([pid] { return !process_running(pid); }, "the chat to end after the hang-up",
               std::chrono::seconds(35));

    EXPECT_EQ(server_.request_count(), before + 1) << "a request went out after the hang-up";
    EXPECT_FALSE(std::filesystem::exists(work() / "asked-file"));
    std::string log = log_with(question);
    ASSERT_FALSE(log.empty()) << "no session holds the question" << err();
    EXPECT_TRUE(has(log, "Kavrin was stopped by SIGHUP before this call finished."));
    EXPECT_FALSE(has(log, "User denied the operation."));
  }
}

// A window closed while the answer streams leaves the question answered by the stop in the log,
// so the resumed chat's request never holds two user messages in a row.
TEST_F(ChatStop, AnAnswerStoppedByAClosedWindowIsRecordedForTheResumedChat) {
  server_.enqueue(slow_answer());
  TmuxSession tmux("exec bash --norc --noprofile -i", 120, 50);
  int pid = start_as_job(tmux);
  line(tmux, "the streamed question");
  tmux.wait_for("Word3");
  tmux.kill_window();
  wait_until([pid] { return !process_running(pid); }, "the chat to end after the hang-up",
             std::chrono::seconds(35));
  const std::string id = session_with("the streamed question");
  ASSERT_FALSE(id.empty()) << "no session holds the question" << err();
  EXPECT_TRUE(has(log_with("the streamed question"),
                  "Kavrin was stopped by SIGHUP before this answer finished."));

  size_t before = server_.request_count();
  reply_text("resumed answer");
  auto r = home_.run({"chat", "--resume", id}, env(), std::string("the next question\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server_.request_count(), before + 1);
  auto body = server_.requests().back().json();
  std::string roles;
  for (const auto& m : body["messages"]) roles += m["role"].get<std::string>() + " ";
  EXPECT_THAT(roles, Not(HasSubstr("user user")));
  EXPECT_THAT(roles, HasSubstr("user assistant user"));
}

// A Ctrl+C while the chat ends stops a slow SessionEnd hook, whether the end came from /exit or
// from a signal; the chat still ends in order, its session saved.
TEST_F(ChatStop, ACtrlCDuringTheEndStopsTheSessionEndHook) {
  home_.root().write("config/hooks.json", R"({"SessionEnd":[{"command":"touch ')" +
                                              (work() / "ending").string() +
                                              R"('; sleep 50; touch ')" +
                                              (work() / "hook-ran-out").string() + R"('"}]})");
  for (int how : {0, SIGTERM}) {
    SCOPED_TRACE(how);
    std::filesystem::remove(work() / "ending");
    const std::string question = "before the end " + std::to_string(how);
    reply_text("answered");
    auto tmux = start();
    tmux->wait_for("│ ❯ work");
    line(*tmux, question);
    tmux->wait_for("╰─ 回合 1");
    wait_count(*tmux, "│ ❯ work", 2);
    int pid = chat_pid(*tmux);
    ASSERT_GT(pid, 0);
    if (how == 0)
      line(*tmux, "/exit");
    else
      ASSERT_EQ(::kill(pid, how), 0);
    wait_until([&] { return std::filesystem::exists(work() / "ending"); },
               "the SessionEnd hook to start");
    tmux->keys({"C-c"});
    // The hook would run for 50 s, its time limit 60 s.
    EXPECT_THAT(tmux->wait_for("[exit ", 30), HasSubstr("[exit 0]"));
    EXPECT_FALSE(std::filesystem::exists(work() / "hook-ran-out"));
    EXPECT_TRUE(has(log_with(question), "answered"));
  }
}

}  // namespace
}  // namespace kavrin::test
