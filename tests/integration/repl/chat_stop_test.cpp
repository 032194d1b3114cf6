// A stop that comes while the chat runs something other than a model turn: a `!` line, a
// UserPromptSubmit hook, a permission question, a streamed answer, the hooks around a tool call,
// the SessionStart and PreCompact hooks, the hooks of its end. The chat
// runs as the job of an interactive shell, as in a terminal window, so that closing the window
// brings the hang-ups a person's close brings.
#include <gmock/gmock.h>
#include <signal.h>

#include <atomic>
#include <fstream>

#include "base/json.h"
#include "chat_fixture.h"
#include "support/saved_session.h"
#include "support/test_util.h"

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
// stopped by the hang-up before it ran, not refused by the user, and no request follows.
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
    EXPECT_TRUE(has(log, "Kavrin was stopped by SIGHUP before this call ran."));
    EXPECT_FALSE(has(log, "User denied the operation."));
  }
}

// A window closed while the answer streams leaves the answer said as stopped in the log, whether
// it answered the question or the results of the turn's calls, so the resumed chat's request
// never holds two user messages in a row and the model reads that its answer was cut.
TEST_F(ChatStop, AnAnswerStoppedByAClosedWindowIsRecordedForTheResumedChat) {
  home_.root().write("work/note.txt", "note\n");
  struct Row {
    const char* question;
    bool after_a_call;
    const char* roles;  // the resumed request's roles from the question on
  } rows[] = {
      {"the streamed question", false, "user assistant user "},
      {"the question with a call", true, "user assistant tool assistant user "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.question);
    if (row.after_a_call) reply_call("n1", "read_file", {{"path", "note.txt"}});
    server_.enqueue(slow_answer());
    TmuxSession tmux("exec bash --norc --noprofile -i", 120, 50);
    int pid = start_as_job(tmux);
    line(tmux, row.question);
    tmux.wait_for("Word3");
    tmux.kill_window();
    wait_until([pid] { return !process_running(pid); }, "the chat to end after the hang-up",
               std::chrono::seconds(35));
    const std::string id = session_with(row.question);
    ASSERT_FALSE(id.empty()) << "no session holds the question" << err();
    EXPECT_TRUE(
        has(log_with(row.question), "Kavrin was stopped by SIGHUP before this answer finished."));

    size_t before = server_.request_count();
    reply_text("resumed answer");
    auto r = home_.run({"chat", "--resume", id}, env(), std::string("the next question\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server_.request_count(), before + 1);
    auto body = server_.requests().back().json();
    std::string roles;
    for (const auto& m : body["messages"]) roles += m["role"].get<std::string>() + " ";
    EXPECT_THAT(roles, Not(HasSubstr("user user")));
    EXPECT_THAT(roles, HasSubstr(row.roles));
  }
}

// A stop while a PreToolUse guard runs never lets the call through: the guard, which would have
// refused `delete_path src`, is cut short, the tool does not start and nothing starts after it;
// the call is saved as stopped before it ran. The guard's long sleep keeps a slow machine's
// stop inside it.
TEST_F(ChatStop, AStopDuringAPreToolUseGuardRunsNothing) {
  // The guard names its process group (its shell's pid) once it runs.
  const std::string started = (work() / "guard-started").string();
  home_.root().write("config/hooks.json",
                     R"({"PreToolUse":[{"matcher":"delete_path","command":"echo $$ > ')" + started +
                         R"(.new'; mv ')" + started + R"(.new' ')" + started +
                         R"('; sleep 30; echo no >&2; exit 2"}]})");
  // What a request after the stop would do: run a command.
  server_.set_default(FakeReply::sse(
      sse::chat_tool_call_reply("late", "run_command", R"({"command":"touch after-stop"})")));
  struct Row {
    const char* name;
    int how;
    const char* saved;
  } rows[] = {
      {"Ctrl+C", SIGINT, "The user stopped this call (Ctrl+C) before it ran."},
      {"SIGTERM", SIGTERM, "Kavrin was stopped by SIGTERM before this call ran."},
      {"window closed", SIGHUP, "Kavrin was stopped by SIGHUP before this call ran."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(work() / "guard-started");
    home_.root().write("work/src/keep.txt", "kept\n");
    const std::string question = std::string("delete src, ") + row.name;
    TmuxSession tmux("exec bash --norc --noprofile -i", 120, 50);
    int pid = start_as_job(tmux, "--permission-mode bypass");
    size_t before = server_.request_count();
    reply_call("d1", "delete_path", {{"path", "src"}});
    line(tmux, question);
    wait_until([&] { return std::filesystem::exists(work() / "guard-started"); },
               "the PreToolUse guard to start");
    const int guard = std::stoi(read_file(work() / "guard-started"));
    // Each wait is well below the guard's sleep: the stop, not the guard's end, ends the call.
    if (row.how == SIGINT) {
      tmux.keys({"C-c"});
      std::string screen = wait_count(tmux, "│ ❯ work", 2, 8);
      EXPECT_THAT(screen, HasSubstr(row.saved));
      wait_until([guard] { return !group_running(guard); }, "the guard's processes to end",
                 std::chrono::seconds(5));
      line(tmux, "/exit");
    } else {
      stop(tmux, pid, row.how);
    }
    wait_until([pid] { return !process_running(pid); }, "the chat to end after the stop",
               std::chrono::seconds(8));
    wait_until([guard] { return !group_running(guard); }, "the guard's processes to end",
               std::chrono::seconds(5));

    EXPECT_TRUE(std::filesystem::exists(work() / "src/keep.txt")) << "the guarded call ran";
    EXPECT_EQ(server_.request_count(), before + 1) << "a request went out after the stop";
    EXPECT_FALSE(std::filesystem::exists(work() / "after-stop"));
    std::string log = log_with(question);
    ASSERT_FALSE(log.empty()) << "no session holds the question" << err();
    EXPECT_TRUE(has(log, row.saved));
  }
}

// A stop while a SessionStart hook runs cuts it short, and a start the hooks did not pass is no
// start: the chat ends before its prompt, saying why, and no SessionEnd hook runs.
TEST_F(ChatStop, AStopDuringASessionStartHookEndsTheChatBeforeItsPrompt) {
  home_.root().write("config/hooks.json",
                     R"({"SessionStart":[{"command":"touch ')" + (work() / "starting").string() +
                         R"('; sleep 20; touch ')" + (work() / "ran-out").string() +
                         R"('"}],"SessionEnd":[{"command":"touch ')" + (work() / "ended").string() +
                         R"('"}]})");
  struct Row {
    const char* name;
    int how;
  } rows[] = {{"Ctrl+C", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(work() / "starting");
    auto tmux = start();
    wait_until([&] { return std::filesystem::exists(work() / "starting"); },
               "the SessionStart hook to start");
    if (row.how == SIGINT)
      tmux->keys({"C-c"});
    else
      ASSERT_EQ(::kill(chat_pid(*tmux), row.how), 0);
    std::string screen = tmux->wait_for("[exit ", 15);
    EXPECT_THAT(screen, Not(HasSubstr("│ ❯ work")));
    EXPECT_THAT(screen, Not(HasSubstr("[exit 0]")));
    EXPECT_THAT(err(), HasSubstr(std::string("session start stopped by ") + row.name));
    EXPECT_FALSE(std::filesystem::exists(work() / "ran-out"));
    EXPECT_FALSE(std::filesystem::exists(work() / "ended"));
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

// A Ctrl+C while /compact's PreCompact hook runs cuts the hook short and the compaction with it;
// the chat goes on.
TEST_F(ChatStop, ACtrlCDuringAPreCompactHookStopsTheCompaction) {
  home_.root().write("config/hooks.json", R"({"PreCompact":[{"command":"touch ')" +
                                              (work() / "compacting").string() +
                                              R"('; sleep 20"}]})");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/compact");
  wait_until([&] { return std::filesystem::exists(work() / "compacting"); },
             "the PreCompact hook to start");
  tmux->keys({"C-c"});
  std::string screen = tmux->wait_for("[压缩] 已中断", 15);
  EXPECT_THAT(screen, Not(HasSubstr("正在整理上下文")));
  wait_count(*tmux, "│ ❯ work", 2);
  line(*tmux, "/exit");
  EXPECT_THAT(tmux->wait_for("[exit ", 15), HasSubstr("[exit 0]"));
  EXPECT_EQ(server_.request_count(), 0u);
}

// A stop while /compact's summary request runs applies nothing: after Ctrl+C the prompt comes
// back at once and the saved session stays byte for byte as it was, and after SIGTERM the chat
// ends at once, nothing applied. The summary is held until the test ends, far past each wait.
TEST_F(ChatStop, AStopDuringTheSummaryRequestOfCompactAppliesNothing) {
  const std::filesystem::path dir = make_session_dir(work(), "long");
  {
    std::ofstream log(dir / "messages.jsonl");
    log << base::Json{{"ts", "2026-12-15T00:00:00Z"}, {"role", "system"}, {"content", "sys"}}.dump()
        << "\n";
    // Far over the window, so that there is something to condense.
    for (int i = 0; i < 40; ++i) {
      std::string text = "message " + std::to_string(i) + ":";
      while (text.size() < 20'000) text += " lorem ipsum";
      log << base::Json{{"ts", "2026-12-15T00:00:00Z"},
                        {"role", i % 2 == 0 ? "user" : "assistant"},
                        {"content", text}}
                 .dump()
          << "\n";
    }
  }
  write_session_manifest(dir, work(), "long", 41);
  // The summary takes a minute to begin (the server's wait ends with the test): far longer
  // than any wait below.
  auto stalled = std::make_shared<std::atomic<bool>>(true);
  server_.set_responder([stalled](const RecordedRequest& r) -> std::optional<FakeReply> {
    if (r.json().value("stream", false))
      return FakeReply::sse(sse::chat_text_reply({"never expected"}));
    FakeReply summary = FakeReply::json(sse::chat_completion_json("THE-SUMMARY"));
    if (stalled->load()) summary.delay_headers(std::chrono::seconds(60));
    return summary;
  });
  struct Row {
    const char* name;
    int how;
  } rows[] = {{"Ctrl+C", SIGINT}, {"SIGTERM", SIGTERM}};
  for (size_t n = 0; n < std::size(rows); ++n) {
    const Row& row = rows[n];
    SCOPED_TRACE(row.name);
    auto tmux = start("chat --resume long");
    tmux->wait_for("│ ❯ work");
    const std::string saved = read_file(dir / "messages.jsonl");
    line(*tmux, "/compact");
    wait_until([&] { return server_.request_count() > n; }, "the summary request",
               std::chrono::seconds(30), [&] { return tmux->screen() + err(); });
    if (row.how == SIGINT) {
      tmux->keys({"C-c"});
      std::string screen = tmux->wait_for("[压缩] 已中断", 5);
      wait_count(*tmux, "│ ❯ work", 2, 5);
      EXPECT_EQ(read_file(dir / "messages.jsonl"), saved);
      line(*tmux, "/exit");
      EXPECT_THAT(tmux->wait_for("[exit ", 15), HasSubstr("[exit 0]"));
    } else {
      int pid = chat_pid(*tmux);
      ASSERT_GT(pid, 0);
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
      wait_until([pid] { return !process_running(pid); }, "the chat to end after SIGTERM",
                 std::chrono::seconds(5));
    }
    EXPECT_EQ(read_file(dir / "messages.jsonl"), saved) << "the compaction was applied";
    EXPECT_THAT(tmux->screen(), Not(HasSubstr("[压缩] 完成")));
  }
  EXPECT_EQ(server_.request_count(), 2u);

  // Left alone, the same /compact applies the summary and saves it.
  stalled->store(false);
  auto tmux = start("chat --resume long");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/compact");
  EXPECT_THAT(tmux->wait_for("[压缩] 完成：41 →", 15), Not(HasSubstr("已中断")));
  EXPECT_TRUE(has(read_file(dir / "messages.jsonl"), "THE-SUMMARY"));
  line(*tmux, "/exit");
  EXPECT_THAT(tmux->wait_for("[exit ", 15), HasSubstr("[exit 0]"));
}

// A stop during a PostToolUse hook comes after the call did its work: the call keeps its own
// result on the screen and in the saved session, and the turn ends there (the hook would sleep
// for 30 s).
TEST_F(ChatStop, ACtrlCDuringAPostToolUseHookKeepsTheFinishedCall) {
  home_.root().write("config/hooks.json",
                     R"({"PostToolUse":[{"matcher":"write_file","command":"touch ')" +
                         (work() / "post-started").string() + R"('; sleep 30"}]})");
  server_.set_default(FakeReply::sse(
      sse::chat_tool_call_reply("late", "run_command", R"({"command":"touch after-stop"})")));
  reply_call("w1", "write_file", {{"path", "written.txt"}, {"content", "hello"}});
  auto tmux = start("--permission-mode bypass");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "write it");
  wait_until([&] { return std::filesystem::exists(work() / "post-started"); },
             "the PostToolUse hook to start");
  tmux->keys({"C-c"});
  std::string screen = wait_count(*tmux, "│ ❯ work", 2);
  const std::string written = "Wrote 1 lines (5 bytes) to written.txt";
  EXPECT_THAT(screen, HasSubstr(written));
  EXPECT_THAT(screen, Not(HasSubstr("before it finished")));
  line(*tmux, "/exit");
  tmux->wait_for("[exit ");

  EXPECT_EQ(read_file(work() / "written.txt"), "hello");
  EXPECT_EQ(server_.request_count(), 1u) << "the turn went on after the stop";
  EXPECT_FALSE(std::filesystem::exists(work() / "after-stop"));
  std::string log = log_with("write it");
  ASSERT_FALSE(log.empty()) << "no session holds the turn" << err();
  EXPECT_TRUE(has(log, written));
  EXPECT_FALSE(has(log, "stopped this call"));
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
