// One chat at a terminal: greeting, a turn with its frame, tools and questions, Ctrl+C, and
// the ways the chat ends.
#include <gmock/gmock.h>
#include <signal.h>

#include <fstream>

#include "chat_fixture.h"
#include "support/headless_chromium.h"
#include "support/hostile_git.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(ChatTest, GreetsAndShowsATurnFramedAndRendered) {
  reply_text("# Result\n\nThis is **bold** and `code`.\n");
  auto tmux = start();
  std::string screen = tmux->wait_for("│ ❯ work");
  EXPECT_THAT(screen, HasSubstr("Tarnwhistle Agent CLI v"));
  EXPECT_THAT(screen, HasSubstr("模型 "));
  EXPECT_THAT(screen, HasSubstr(" · 目录 work · 权限 default"));
  EXPECT_THAT(screen, HasSubstr("工作目录：" + work().string()));
  EXPECT_THAT(screen, HasSubstr("╭─ ✳ "));
  EXPECT_THAT(screen, HasSubstr("main"));
  line(*tmux, "hello there");
  screen = tmux->wait_for("╰─ 回合 1");
  EXPECT_THAT(screen, HasSubstr("╭─ 回合 1 · "));
  EXPECT_THAT(screen, HasSubstr("❯ 你\nhello there"));
  EXPECT_THAT(screen, HasSubstr("❯ Kavrin"));
  EXPECT_THAT(screen, HasSubstr("This is bold and `code`."));
  EXPECT_THAT(screen, Not(HasSubstr("**bold**")));
  EXPECT_THAT(screen, HasSubstr("s · 成本 ¥"));
  EXPECT_THAT(screen, HasSubstr("╰──"));
  EXPECT_EQ(user_text(0), "hello there");
  line(*tmux, "/exit");
  screen = tmux->wait_for("[exit ");
  EXPECT_THAT(screen, HasSubstr("[退出]\n"));
  EXPECT_THAT(screen, HasSubstr("[exit 0]"));
}

TEST_F(ChatTest, ToolsAskAndShowTheirOutcome) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_call("c2", "write_file", {{"path", "b.txt"}, {"content", "y"}});
  reply_text("done writing");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "write two files");
  std::string screen = tmux->wait_for("[y/N]");
  EXPECT_THAT(screen, HasSubstr("· write_file"));
  EXPECT_THAT(screen, HasSubstr("write_file: "));
  tmux->text("y");
  tmux->wait_for("✓");
  tmux->wait_until(
      [](const std::string& s) {
        size_t b = s.find("b.txt");
        return b != std::string::npos && s.find("[y/N]", b) != std::string::npos;
      },
      "the question about b.txt");
  tmux->text("n");
  screen = tmux->wait_for("done writing");
  EXPECT_THAT(screen, HasSubstr("Allow? [y/N] yes\n✓ Wrote 1 lines (1 bytes) to a.txt"));
  // A refused call never reads as done.
  EXPECT_THAT(screen, HasSubstr("⊘ Cancelled: User denied the operation."));
  EXPECT_EQ(read_file(work() / "a.txt"), "x");
  EXPECT_FALSE(std::filesystem::exists(work() / "b.txt"));
}

// A clone can plant a link where the save tools write their files of fixed names, leading into
// the git dir, the attributes file or .kavrin. The chat asks first, as for write_file there;
// answered yes, the writer still never writes through the link, and the next plain git status
// runs nothing. A regular memory file gets its section unasked.
TEST_F(ChatTest, SaveToolsAskAboutALinkIntoGuardedFilesAndNeverWriteThroughIt) {
  const auto marker = home_.root() / "monitor-ran";
  const std::string planted = prepare_planted_save_links(work(), home_.root() / "monitor", marker);
  for (const PlantedSaveLink& row : kPlantedSaveLinks) {
    if (std::string(row.link) == ".kavrin-memory.md") {
      reply_call("c1", "save_memory", {{"title", "notes"}, {"content", planted}});
    } else {
      reply_call("c1", "save_skill", {{"name", "x"}, {"title", planted}, {"description", "d"}});
    }
    reply_text("saved");
  }
  reply_call("c1", "save_memory", {{"title", "notes"}, {"content", "remember this"}});
  reply_text("saved");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  int turn = 0;
  for (const PlantedSaveLink& row : kPlantedSaveLinks) {
    SCOPED_TRACE(std::string(row.link) + " -> " + row.target);
    std::filesystem::create_directories((work() / row.link).parent_path());
    std::filesystem::create_symlink(row.target, work() / row.link);
    const std::string before = read_file(work() / row.leads_to);
    const std::string asked = "save it " + std::to_string(++turn);
    line(*tmux, asked);
    std::string screen = tmux->wait_until(
        [&](const std::string& s) {
          size_t at = s.rfind(asked);
          return at != std::string::npos && s.find("[y/N]", at) != std::string::npos;
        },
        "the question of turn " + std::to_string(turn));
    EXPECT_THAT(screen, HasSubstr("Write to file: " + std::string(row.link)));
    tmux->text("y");
    screen = tmux->wait_for("╰─ 回合 " + std::to_string(turn));
    EXPECT_THAT(tool_message(server_.request_count() - 1), HasSubstr("is a link; not written"));
    EXPECT_EQ(read_file(work() / row.leads_to), before);
    EXPECT_TRUE(std::filesystem::is_symlink(work() / row.link));
    plain_git(work(), {"status"});
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove(work() / row.link);
  }
  home_.root().write("work/.kavrin-memory.md", "# Memory\n");
  line(*tmux, "save it " + std::to_string(++turn));
  tmux->wait_for("╰─ 回合 " + std::to_string(turn));
  EXPECT_EQ(read_file(work() / ".kavrin-memory.md"), "# Memory\n## notes\n\nremember this\n\n");
}

TEST_F(ChatTest, CtrlCEndsTheTurnAndThenTheChat) {
  home_.root().write("config/hooks.json", R"({"SessionEnd":[{"command":"touch ')" +
                                              (work() / "ended").string() + R"('"}]})");
  server_.enqueue(
      FakeReply::sse(sse::chat_text_reply({"never"})).delay_headers(std::chrono::seconds(30)));
  reply_text("second answer");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/CONFIG llm_api_key = sk-secret");
  line(*tmux, "slow question");
  ASSERT_THAT(tmux->wait_for("正在生成 · "), HasSubstr("s（Ctrl+C 中断）"));
  tmux->keys({"C-c"});
  std::string screen = tmux->wait_for("✗ 错误：cancelled");
  EXPECT_THAT(screen, HasSubstr("✗ 错误：cancelled"));
  wait_until([&] { return err().find("[回合错误] cancelled") != std::string::npos; },
             "the turn error in the log", std::chrono::seconds(10), [&] { return err(); });
  // The interrupted turn is saved.
  auto sessions = work() / ".kavrin" / "sessions";
  std::string saved;
  wait_until(
      [&] {
        if (std::filesystem::exists(sessions))
          for (const auto& e : std::filesystem::directory_iterator(sessions))
            saved = read_file(e.path() / "messages.jsonl");
        return saved.find("slow question") != std::string::npos;
      },
      "the interrupted turn in the saved log", std::chrono::seconds(10), [&] { return saved; });
  // The chat goes on with the interrupted prompt still in the conversation.
  tmux->wait_for("│ ❯ work");
  line(*tmux, "again");
  tmux->wait_for("second answer", 30);
  std::string second = server_.requests().back().body;
  EXPECT_THAT(second, HasSubstr("slow question"));
  tmux->wait_for("╰─ 回合 2");
  // Ctrl+C at the prompt drawn after the second answer (the fourth: the /CONFIG line, the two
  // questions, then this one), once the editor reads keys.
  wait_count(*tmux, "│ ❯ work", 4);
  tmux->keys({"C-c"});
  screen = tmux->wait_for("[exit ", 20);
  EXPECT_THAT(screen, HasSubstr("[退出]（Ctrl+D 或 /exit）"));
  EXPECT_THAT(screen, HasSubstr("[exit 0]"));
  EXPECT_TRUE(std::filesystem::exists(work() / "ended"));
  std::string history = read_file(home_.config_dir() / "history.txt");
  EXPECT_THAT(history, HasSubstr("slow question"));
  EXPECT_THAT(history, Not(HasSubstr("sk-secret")));
}

TEST_F(ChatTest, EndOfInputAndStartErrors) {
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  tmux->keys({"C-d"});
  std::string screen = tmux->wait_for("[exit ");
  EXPECT_THAT(screen, HasSubstr("[退出]\n"));
  EXPECT_THAT(screen, HasSubstr("[exit 0]"));

  auto no_key = home_.run({"chat"}, {{"KAVRIN_LLM_API_KEY", std::nullopt}});
  EXPECT_EQ(no_key.status, 1);
  EXPECT_THAT(no_key.err, HasSubstr("No LLM API key configured."));
  EXPECT_THAT(no_key.out, Not(HasSubstr("Tarnwhistle")));
  auto resume = home_.run({"chat", "--resume", "nosuch"}, {{"KAVRIN_LLM_API_KEY", "k"}});
  EXPECT_EQ(resume.status, 1);
  EXPECT_THAT(resume.err, HasSubstr("会话不存在：nosuch（kavrin sessions 查看）"));
}

// A DevTools command the page never answers (its script loops for ever) waits up to 30 s for
// its reply; Ctrl+C ends the wait at once and the chat goes on.
TEST_F(ChatTest, CtrlCEndsAHangingDevToolsCommand) {
  if (!chromium_installed()) GTEST_SKIP() << "chromium is not installed";
  Chromium browser;
  ASSERT_GT(browser.port(), 0) << browser.error();
  ASSERT_TRUE(browser.wait_for_title("about:blank"));
  // The title tells the test that the command reached the page.
  reply_call("b1", "desktop_browser",
             {{"action", "cdp_evaluate"}, {"js", "document.title = 'looping'; while (true) {}"}});
  reply_text("after the interrupt");
  auto tmux = start("--permission-mode bypass", true,
                    "KAVRIN_TEST_CDP_PORT=" + std::to_string(browser.port()));
  tmux->wait_for("│ ❯ work");
  line(*tmux, "loop");
  tmux->wait_for("desktop_browser");
  ASSERT_TRUE(browser.wait_for_title("looping")) << "the command never reached the page";
  auto pressed = std::chrono::steady_clock::now();
  tmux->keys({"C-c"});
  std::string screen = tmux->wait_for("✗ 错误：cancelled", 20);
  EXPECT_THAT(screen,
              HasSubstr("Cancelled: The user stopped this call (Ctrl+C) before it finished."));
  EXPECT_THAT(screen, HasSubstr("✗ 错误：cancelled"));
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(20));
  wait_count(*tmux, "│ ❯ work", 2);        // the prompt again (a cancelled turn draws no footer)
  EXPECT_EQ(server_.request_count(), 1u);  // the model was not asked again after the interrupt
}

// The loop's usage count before the request shows nothing: the waiting line counts the
// seconds until the first token.
TEST_F(ChatTest, WaitingLineCountsUntilTheFirstToken) {
  server_.enqueue(
      FakeReply::sse(sse::chat_text_reply({"late answer"})).delay_headers(std::chrono::seconds(4)));
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "slow");
  for (const char* shown : {"正在生成 · 1s（Ctrl+C 中断）", "正在生成 · 2s（Ctrl+C 中断）",
                            "正在生成 · 3s（Ctrl+C 中断）"})
    EXPECT_THAT(tmux->wait_for(shown), HasSubstr(shown));
  std::string screen = tmux->wait_for("╰─ 回合 1");
  EXPECT_THAT(screen, HasSubstr("❯ Kavrin\nlate answer"));
  EXPECT_THAT(screen, Not(HasSubstr("正在生成")));
}

// Under the default filter the records of a turn with tools and of /config go to the log file
// in the configuration folder, and none to the chat's terminal.
TEST_F(ChatTest, LogRecordsGoToTheLogFile) {
  log_env_.clear();
  home_.root().write("work/a.txt", "alpha\n");
  reply_call("r1", "read_file", {{"path", "a.txt"}});
  reply_text("read it");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "read a.txt");
  tmux->wait_for("╰─ 回合 1");
  line(*tmux, "/config max_iterations=20");
  tmux->wait_for("[已设置]");
  line(*tmux, "/config");
  const auto log = home_.config_dir() / "kavrin.log";
  std::string screen = tmux->wait_for("日志文件：");
  EXPECT_THAT(screen, HasSubstr("日志文件：" + log.string()));
  line(*tmux, "/exit");
  screen = tmux->wait_for("[exit ");
  EXPECT_THAT(screen, Not(HasSubstr("INFO")));
  EXPECT_THAT(err(), Not(HasSubstr("INFO")));
  std::string logged = read_file(log);
  EXPECT_THAT(logged, HasSubstr("INFO agent loop"));
  EXPECT_THAT(logged, HasSubstr("INFO config saved"));
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// After 10 s without anything new the turn says it is still at work, on a line of its own.
TEST_F(ChatTest, StillWorkingLineComesAfterTenQuietSeconds) {
  reply_call("c1", "run_command", {{"command", "sleep 11"}});
  reply_text("slept");
  auto tmux = start("--permission-mode bypass");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "sleep");
  std::string screen = tmux->wait_for("slept", 60);
  EXPECT_THAT(screen, HasSubstr("· run_command\n… 仍在处理 · 已 1"));
  EXPECT_THAT(screen, HasSubstr("s · 第 1 步工具（Ctrl+C 中断）\n"));
}

// A call the user stops is no failure to retry: the next request says the user stopped it.
TEST_F(ChatTest, ACallStoppedWithCtrlCGetsNoRetryHint) {
  reply_call("c1", "run_command", {{"command", "touch started; sleep 30"}});
  reply_text("understood");
  auto tmux = start("--permission-mode bypass");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "run it");
  wait_until([&] { return std::filesystem::exists(work() / "started"); },
             "the command to start (its \"started\" file)", std::chrono::seconds(10));
  tmux->keys({"C-c"});
  wait_count(*tmux, "│ ❯ work", 2);
  line(*tmux, "what now");
  tmux->wait_for("understood");
  ASSERT_EQ(server_.request_count(), 2u);
  std::string result = tool_message(1);
  EXPECT_THAT(result, HasSubstr("The user stopped this call (Ctrl+C) before it finished."));
  EXPECT_THAT(result, Not(HasSubstr("Agent hint")));
}

// A question nobody answers in time is withdrawn on the screen, and the model is told it went
// unanswered.
TEST_F(ChatTest, AnUnansweredQuestionIsWithdrawn) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("gave up");
  auto tmux = start("", true, "KAVRIN_CONFIRMATION_TIMEOUT_MS=1500");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "write it");
  ASSERT_THAT(tmux->wait_for("[y/N]"), HasSubstr("write_file: "));
  std::string screen = tmux->wait_for("gave up");
  EXPECT_THAT(screen, HasSubstr("Allow? [y/N]\n  [确认] 超时未作答，问题已撤回，操作未执行"));
  EXPECT_THAT(screen, Not(HasSubstr("[y/N] no")));
  ASSERT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(tool_message(1), R"({"cancelled":true,"message":"The confirmation timed out )"
                             R"(unanswered; the operation was not run."})");
  EXPECT_FALSE(std::filesystem::exists(work() / "a.txt"));
}

// An interrupt that arrives as a signal, not as a key (as Ctrl+C always does on Windows),
// answers an open question no at once instead of leaving it to its time limit.
TEST_F(ChatTest, AnInterruptAtAQuestionAnswersItNo) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("never asked for");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "write it");
  ASSERT_THAT(tmux->wait_for("[y/N]"), HasSubstr("write_file: "));
  int pid = chat_pid(*tmux);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  std::string screen = tmux->wait_for("Cancelled");
  EXPECT_THAT(screen, Not(HasSubstr("超时未作答")));
  EXPECT_FALSE(std::filesystem::exists(work() / "a.txt"));
}

// SIGTERM, SIGHUP or SIGINT sent by another process while the line editor waits at the prompt
// ends the chat in order: the terminal echoes again, the SessionEnd hook runs, and the accepted
// lines are in the history. At the prompt the editor has the keys (a Ctrl+C typed there is a
// key, not a signal), so the SIGINT row is a signal the editor must hear while it waits for a
// key: it ends the chat as the interrupt of a turn would, saying so first.
TEST_F(ChatTest, AStopSignalAtThePromptEndsTheChatInOrder) {
  home_.root().write("config/hooks.json", R"({"SessionEnd":[{"command":"touch ')" +
                                              (work() / "ended").string() + R"('"}]})");
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(work() / "ended");
    auto tmux = start();
    tmux->wait_for("│ ❯ work");
    line(*tmux, "/help");
    tmux->wait_for("Show this help");
    wait_count(*tmux, "│ ❯ work", 2);
    int pid = chat_pid(*tmux);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    std::string screen = tmux->wait_for("[exit ");
    ASSERT_THAT(screen, HasSubstr("[exit 0]"));
    if (sig == SIGINT) EXPECT_THAT(screen, HasSubstr("[已中断当前回合]\n\n[退出]\n"));
    tmux->text("echoed-again");
    EXPECT_THAT(tmux->wait_for("echoed-again"), HasSubstr("echoed-again"));
    EXPECT_TRUE(std::filesystem::exists(work() / "ended"));
    EXPECT_THAT(read_file(home_.config_dir() / "history.txt"), HasSubstr("/help"));
  }
}

// A Ctrl+C that came as a signal before the model picker looked at the keys is the picker's:
// it gives the picker up at its next look, and the chat goes on rather than ending after it.
TEST_F(ChatTest, ACtrlCSignalBeforeThePickerLooksGivesThePickerUp) {
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/model");
  tmux->wait_for("选择模型（Esc 取消）");
  int pid = chat_pid(*tmux);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // A key the picker would otherwise take as a move.
  tmux->keys({"Down"});
  wait_count(*tmux, "│ ❯ work", 2);
  line(*tmux, "/model picked-model");
  std::string screen = tmux->wait_for("[模型] → picked-model");
  EXPECT_THAT(screen, Not(HasSubstr("[exit ")));
}

std::vector<std::string> session_ids(const std::filesystem::path& work) {
  std::vector<std::string> ids;
  auto root = work / ".kavrin" / "sessions";
  if (!std::filesystem::exists(root)) return ids;
  for (const auto& e : std::filesystem::directory_iterator(root))
    ids.push_back(e.path().filename().string());
  return ids;
}

TEST_F(ChatTest, SessionsAreSavedContinuedAndForked) {
  EnvList env = {{"KAVRIN_LLM_API_KEY", "sk-test"}, {"KAVRIN_LLM_API_BASE", server_.base_url()}};
  // A chat without a turn leaves no session.
  EXPECT_EQ(home_.run({"chat"}, env, std::string("")).status, 0);
  EXPECT_TRUE(session_ids(work()).empty());

  reply_text("first answer");
  auto first = home_.run({"chat"}, env, std::string("hello\n"));
  ASSERT_EQ(first.status, 0) << first.err;
  auto ids = session_ids(work());
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids[0];
  auto log = work() / ".kavrin" / "sessions" / id / "messages.jsonl";
  EXPECT_THAT(read_file(log), HasSubstr("first answer"));

  reply_text("second answer");
  auto again = home_.run({"chat", "--continue"}, env, std::string("again\n"));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("[会话已恢复] " + id + " · hello"));
  EXPECT_THAT(server_.requests().back().body, HasSubstr("first answer"));
  EXPECT_EQ(session_ids(work()).size(), 1u);

  // --session-id resumes without a picker, with or without the chat subcommand; under `chat`,
  // --resume comes first.
  reply_text("third answer");
  auto by_id = home_.run({"--session-id", id}, env, std::string("by id\n"));
  ASSERT_EQ(by_id.status, 0) << by_id.err;
  EXPECT_THAT(by_id.out, HasSubstr("[会话已恢复] " + id));
  EXPECT_THAT(server_.requests().back().body, HasSubstr("second answer"));
  reply_text("fourth answer");
  auto chat_by_id = home_.run({"chat", "--session-id", id}, env, std::string("once more\n"));
  ASSERT_EQ(chat_by_id.status, 0) << chat_by_id.err;
  EXPECT_THAT(server_.requests().back().body, HasSubstr("third answer"));
  auto both =
      home_.run({"chat", "--resume", "nosuch", "--session-id", id}, env, std::string("x\n"));
  EXPECT_EQ(both.status, 1);
  EXPECT_THAT(both.err, HasSubstr("会话不存在：nosuch"));
  EXPECT_EQ(session_ids(work()).size(), 1u);
  EXPECT_THAT(read_file(log), HasSubstr("fourth answer"));
  std::string before = read_file(log);

  reply_text("forked answer");
  auto fork = home_.run({"chat", "--fork", id + ":0"}, env, std::string("branch\n"));
  ASSERT_EQ(fork.status, 0) << fork.err;
  EXPECT_THAT(fork.out, HasSubstr("[已分支] " + id + " → "));
  EXPECT_THAT(fork.out, HasSubstr("（保留 1 条消息）"));
  EXPECT_THAT(server_.requests().back().body, Not(HasSubstr("first answer")));
  EXPECT_EQ(session_ids(work()).size(), 2u);
  EXPECT_EQ(read_file(log), before);
}

// A saved session whose tool result lives in outputs/: resuming shows the prompt before the
// output is read, and the model still gets it whole, on a resumed session and on a fork.
TEST_F(ChatTest, ResumedOutputsReachTheModelWhole) {
  namespace fs = std::filesystem;
  const std::string id = "with-output";
  fs::path dir = work() / ".kavrin" / "sessions" / id;
  fs::create_directories(dir / "outputs");
  for (const fs::path& d : {work() / ".kavrin" / "sessions", dir, dir / "outputs"})
    fs::permissions(d, fs::perms::owner_all);
  std::string output = std::string(20000, 'o') + " END-OF-OUTPUT";
  std::ofstream(dir / "outputs" / "call_1.txt") << output;
  std::ofstream(dir / "manifest.json")
      << R"({"version":1,"session_id":")" << id << R"(","work_dir":"w","committed_epoch":0,)"
      << R"("msg_count":4,"estimated_tokens":0,"created_at":"2026-01-01T00:00:00Z",)"
      << R"("updated_at":"2026-01-01T00:00:00Z"})";
  // A long text kept in the log itself, read back while the prompt waits.
  std::string long_text = "read it " + std::string(6000, 'i') + " END-OF-LONG-TEXT";
  std::string log =
      R"({"ts":"t","role":"system","content":"sys"}
{"ts":"t","role":"user","content":")" +
      long_text + R"("}
{"ts":"t","role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{}"}}]}
{"ts":"t","role":"tool","content":"[external:outputs/call_1.txt]\nooo\n…","tool_call_id":"call_1"}
)";
  std::ofstream(dir / "messages.jsonl") << log;
  EnvList env = {{"KAVRIN_LLM_API_KEY", "sk-test"}, {"KAVRIN_LLM_API_BASE", server_.base_url()}};

  // Leaving at the first prompt reads and writes nothing.
  ASSERT_EQ(home_.run({"chat", "--resume", id}, env, std::string("")).status, 0);
  EXPECT_EQ(read_file(dir / "messages.jsonl"), log);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"chat", "--resume", id}, {"chat", "--fork", id + ":4"}}) {
    reply_text("seen");
    auto r = home_.run(args, env, std::string("go on\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(server_.requests().back().body, HasSubstr(output)) << args[1];
    EXPECT_THAT(server_.requests().back().body, HasSubstr(long_text)) << args[1];
    EXPECT_THAT(server_.requests().back().body, Not(HasSubstr("[external:outputs/"))) << args[1];
  }
  // Each save keeps the output in a file of its own session, the log holding its stub.
  EXPECT_EQ(read_file(dir / "outputs" / "call_1.txt"), output);
  EXPECT_THAT(read_file(dir / "messages.jsonl"), HasSubstr("[external:outputs/call_1.txt]"));
  EXPECT_THAT(read_file(dir / "messages.jsonl"), HasSubstr(long_text));
  for (const auto& other : session_ids(work())) {
    if (other != id) {
      EXPECT_EQ(read_file(work() / ".kavrin" / "sessions" / other / "outputs" / "call_1.txt"),
                output);
    }
  }
  EXPECT_EQ(session_ids(work()).size(), 2u);
}

TEST_F(ChatTest, ReadsPlainLinesWithoutATerminal) {
  reply_text("piped answer");
  auto r = home_.run(
      {}, {{"KAVRIN_LLM_API_KEY", "sk-test"}, {"KAVRIN_LLM_API_BASE", server_.base_url()}},
      std::string("first line\n/help\n/quit\nnever asked\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("piped answer"));
  EXPECT_THAT(r.out, HasSubstr("  /help                    Show this help\n"));
  EXPECT_THAT(r.out, HasSubstr("\n[退出]\n"));
  EXPECT_EQ(user_text(0), "first line");
  EXPECT_EQ(server_.request_count(), 1u);  // /quit ended the chat before the last line
}

}  // namespace
}  // namespace kavrin::test
