// What the user types at the chat prompt: "!" lines, "@" references, slash and custom
// commands, multi-line blocks, hints, completion and wide characters.
#include <gmock/gmock.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "chat_fixture.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(ChatTest, ShellLinesAndFileReferencesReachTheModel) {
  home_.root().write("work/notes.txt", "  the notes  \n");
  reply_text("saw the output");
  reply_text("saw the file");
  reply_text("saw the bangs");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "!echo out; echo err >&2; exit 3");
  tmux->wait_for("saw the output");
  EXPECT_EQ(user_text(0),
            "用户执行了命令 `echo out; echo err >&2; exit 3`，以下是输出（失败时含错误信息）："
            "\n\n(退出码 3) out\n\nerr\n");
  tmux->wait_for("╰─ 回合 1");
  line(*tmux, "read @notes.txt, and @missing.txt");
  tmux->wait_for("saw the file");
  EXPECT_EQ(user_text(1), "read \n[文件引用 notes.txt]\n```\nthe notes\n```\n, and @missing.txt");
  tmux->wait_for("╰─ 回合 2");
  line(*tmux, "!!x");
  tmux->wait_for("saw the bangs");
  EXPECT_EQ(user_text(2), "!!x");
  tmux->wait_for("╰─ 回合 3");
  line(*tmux, "!");
  EXPECT_THAT(tmux->wait_for("用法："),
              HasSubstr("  用法：!命令 —— 直接执行 shell 命令，输出并入上下文"));
  EXPECT_EQ(server_.request_count(), 3u);
}

// A command's output is sent as it is: "@name" in a file it prints is no reference. A typed
// prompt whose references add up past the window is cut, head and tail kept, and the chat goes
// on.
TEST_F(ChatTest, ShellOutputIsNotExpandedAndAnOversizedPromptIsCut) {
  std::string b;
  while (b.size() < 60000) b += "line of b.txt " + std::to_string(b.size()) + "\n";
  home_.root().write("work/b.txt", b);
  std::string refs;
  for (int i = 0; i < 4600; ++i) refs += "@b.txt ";
  home_.root().write("work/refs.txt", refs);
  reply_text("saw the refs");
  reply_text("next answer");
  reply_text("saw the cut");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "!cat refs.txt");
  tmux->wait_for("╰─ 回合 1");
  std::string sent = user_text(0);
  EXPECT_THAT(sent, HasSubstr("@b.txt @b.txt @b.txt"));
  EXPECT_THAT(sent, Not(HasSubstr("[文件引用")));
  EXPECT_LT(sent.size(), 40000u);
  int pid = chat_pid(*tmux);
  ASSERT_GT(pid, 0);
  uint64_t peak = peak_rss_kib(pid);
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, 200u * 1024) << "peak memory in KiB";

  line(*tmux, "and next");
  tmux->wait_for("╰─ 回合 2");
  EXPECT_EQ(user_text(1), "and next");

  std::string typed;
  for (int i = 0; i < 40; ++i) typed += "@b.txt ";
  line(*tmux, typed + "end");
  tmux->wait_for("╰─ 回合 3");
  sent = user_text(2);
  EXPECT_TRUE(sent.starts_with("\n[文件引用 b.txt]\n```\nline of b.txt 0\n"))
      << sent.substr(0, 200);
  EXPECT_THAT(sent, HasSubstr(" bytes cut here: "));
  EXPECT_TRUE(sent.ends_with("其余引用未展开]")) << sent.substr(sent.size() - 200);
  EXPECT_LT(sent.size(), 400000u);
  EXPECT_LT(peak_rss_kib(pid), 200u * 1024) << "peak memory in KiB";
  // The saved conversation holds the prompt as it was sent.
  std::filesystem::path sessions = work() / ".kavrin" / "sessions";
  ASSERT_TRUE(std::filesystem::exists(sessions));
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(sessions))
    log = read_file(e.path() / "messages.jsonl");
  EXPECT_THAT(log, HasSubstr("bytes cut here"));
  EXPECT_LT(log.size(), 1000000u);
}

TEST_F(ChatTest, LinesTypedAheadInOneBurstAreEachAsked) {
  reply_text("first answer");
  reply_text("second answer");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  // Both lines reach the terminal before the first turn starts.
  tmux->text("first question\rsecond question\r");
  tmux->wait_for("second answer");
  EXPECT_EQ(user_text(0), "first question");
  EXPECT_EQ(user_text(1), "second question");
}

// A Ctrl+C kills the `!` line's whole group (the background sleep too) before the line ends by
// itself; it starts no turn, and the chat takes the next prompt.
TEST_F(ChatTest, CtrlCKillsAShellLineGroup) {
  reply_text("after the kill");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "!touch started && sleep 30307 & wait; touch never");
  wait_until([&] { return std::filesystem::exists(work() / "started"); },
             "the shell line to start");
  ASSERT_FALSE(processes_with("30307").empty());
  tmux->keys({"C-c"});
  tmux->wait_for("[已中断当前回合]", 15);
  wait_until([] { return processes_with("30307").empty(); }, "the line's sleep to be killed");
  EXPECT_FALSE(std::filesystem::exists(work() / "never"));
  EXPECT_EQ(server_.request_count(), 0u);
  line(*tmux, "next question");
  tmux->wait_for("after the kill", 15);
  EXPECT_EQ(user_text(0), "next question");
}

TEST_F(ChatTest, SlashCommandsHelpAndCustomCommands) {
  home_.root().write(
      "work/.claude/commands/Deploy.md",
      "---\ndescription: Ship it\nargument-hint: <env>\n---\nDeploy to $ARGUMENTS now.");
  reply_text("deploying");
  reply_text("block seen");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/HELP");
  std::string screen = tmux->wait_for("/Deploy<env>    Ship it");
  EXPECT_THAT(screen, HasSubstr("  Ctrl+C                   Interrupt the current turn"));
  EXPECT_THAT(screen, HasSubstr("  自定义命令（.claude/commands/*.md）："));
  line(*tmux, "//");
  line(*tmux, "/nosuch");
  screen = tmux->wait_for("未知命令");
  EXPECT_THAT(screen, HasSubstr("空命令"));
  EXPECT_THAT(screen, HasSubstr("未知命令 /nosuch，输入 /help 查看可用命令"));
  line(*tmux, "/deploy prod");
  tmux->wait_for("deploying");
  EXPECT_EQ(user_text(0), "Deploy to prod now.");
  tmux->wait_for("╰─ 回合 1");
  line(*tmux, "{");
  tmux->wait_for("多行输入中");
  line(*tmux, "first");
  line(*tmux, "  second");
  line(*tmux, "}");
  tmux->wait_for("block seen");
  EXPECT_EQ(user_text(1), "first\n  second");
  tmux->wait_for("╰─ 回合 2");
  line(*tmux, "{");
  line(*tmux, "}");
  EXPECT_THAT(tmux->wait_for("已取消"), HasSubstr("  已取消"));
}

TEST_F(ChatTest, HintsCompletionAndWideCharacters) {
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  tmux->text("/co");
  EXPECT_THAT(tmux->wait_for("/cost"), HasSubstr("│ ❯ work /cost"));
  tmux->keys({"Tab"});
  EXPECT_THAT(tmux->wait_for("/compact  /config"), HasSubstr("/compact  /config  /context  /cost"));
  tmux->keys({"C-u"});
  // Typing before wide characters keeps the cursor where it belongs.
  tmux->text("你好世界");
  tmux->keys({"Left", "Left"});
  tmux->text("X");
  EXPECT_THAT(tmux->wait_for("你好X世界"), HasSubstr("│ ❯ work 你好X世界"));
  tmux->keys({"C-e", "C-u"});
  tmux->text("/exit");
  tmux->keys({"Enter"});
  EXPECT_THAT(tmux->wait_for("[exit "), HasSubstr("[exit 0]"));
}

// Bytes split between two reads far apart (a paste over a slow link): the paste's end marker
// still ends the paste, so Enter sends the line, a character split in two stays whole, an arrow
// key split after its "ESC [" still moves the cursor, and a byte that cannot be a character
// (a Latin-1 "é") leaves the Enter after it a key.
TEST_F(ChatTest, ABracketedPasteOrACharacterSplitBetweenReadsStaysWhole) {
  struct Case {
    std::vector<std::string> first;  // hex bytes of the first send
    std::vector<std::string> second;
    std::string sent;
  } cases[] = {
      {{"1b", "5b", "32", "30", "30", "7e", "68", "65", "6c", "6c", "6f", "1b", "5b", "32", "30"},
       {"31", "7e", "78"},
       "hellox"},
      {{"61", "e6", "97"}, {"a5", "62"}, "a日b"},
      {{"61", "63", "1b", "5b"}, {"44", "62"}, "abc"},
      {{"61", "e9"}, {}, "a\uFFFD"},
  };
  for (size_t n = 0; n < std::size(cases); ++n) reply_text("answer " + std::to_string(n + 1));
  auto tmux = start();
  for (size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].sent);
    wait_count(*tmux, "│ ❯ work", n + 1);
    std::vector<std::string> first{"-H"}, second{"-H"};
    first.insert(first.end(), cases[n].first.begin(), cases[n].first.end());
    second.insert(second.end(), cases[n].second.begin(), cases[n].second.end());
    tmux->keys(first);
    // The split being reproduced: the rest arrives well after the editor's escape wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (second.size() > 1) tmux->keys(second);
    tmux->keys({"Enter"});
    tmux->wait_for("answer " + std::to_string(n + 1));
    EXPECT_EQ(user_text(n), cases[n].sent);
  }
}

// The prompt drawn afresh below everything else, nothing typed on it yet.
void wait_for_empty_prompt(TmuxSession& tmux) {
  tmux.wait_until(
      [](const std::string& screen) {
        std::string_view s = screen;
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
        return s.ends_with("\n│ ❯ work");
      },
      "an empty prompt on the last line");
}

// A paste whose start marker comes in two reads far apart, split after each of its bytes: the
// paste is one message, whole, and none of its lines runs as a shell or slash command.
TEST_F(ChatTest, APasteWhoseStartMarkerIsSplitIsOneMessageAndRunsNothing) {
  const std::string marker = "\x1b[200~";
  const std::string body = "first line\r!touch pasted-ran\r/help\rlast line";
  for (size_t split = 1; split <= marker.size(); ++split)
    reply_text("answer " + std::to_string(split));
  auto tmux = start();
  for (size_t split = 1; split <= marker.size(); ++split) {
    SCOPED_TRACE("split after byte " + std::to_string(split));
    wait_for_empty_prompt(*tmux);
    tmux->bytes(marker.substr(0, split));
    // The split being reproduced: the rest arrives well after the editor's escape wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tmux->bytes(marker.substr(split) + body + "\x1b[201~");
    tmux->keys({"Enter"});
    tmux->wait_for("answer " + std::to_string(split));
    EXPECT_EQ(user_text(split - 1), "first line\n!touch pasted-ran\n/help\nlast line");
  }
  EXPECT_FALSE(std::filesystem::exists(work() / "pasted-ran"));
  EXPECT_EQ(server_.request_count(), marker.size());
}

TEST_F(ChatTest, KeysTypedDuringAnAnswerWaitForTheNextPrompt) {
  auto tmux = start_in_a_slow_answer();
  tmux->text("typed during answer");
  std::string screen = tmux->wait_for("╰─ 回合 1");
  size_t answer = screen.find("❯ Kavrin");
  ASSERT_NE(answer, std::string::npos);
  std::string shown = screen.substr(answer, screen.find("╰─ 回合 1") - answer);
  EXPECT_THAT(shown, HasSubstr("Word40"));
  EXPECT_THAT(shown, Not(HasSubstr("typed during")));
  EXPECT_THAT(tmux->wait_for("│ ❯ work typed during answer"),
              HasSubstr("│ ❯ work typed during answer"));
  tmux->keys({"Enter"});
  tmux->wait_for("second answer");
  EXPECT_EQ(user_text(1), "typed during answer");
}

// A paste made while a turn runs waits, marked and whole, for the next prompt, which holds it
// as one paste: its lines are not prompts of their own, its "!" and "/" lines run nothing, and
// a line longer than the kernel's line buffer (4095 bytes) is not cut.
TEST_F(ChatTest, APasteDuringATurnIsOneMessageAtTheNextPrompt) {
  auto tmux = start_in_a_slow_answer();
  std::string long_line;
  while (long_line.size() < 10000) long_line += "long" + std::to_string(long_line.size()) + " ";
  long_line.resize(10000);
  std::string pasted = "pasted first\n!touch pasted-ran\n/help\n" + long_line + "\npasted-tail";
  tmux->paste(pasted);
  // Shown only once the next prompt holds the paste (the turn's footer may have scrolled away
  // by then under the long line).
  tmux->wait_for("pasted-tail");
  tmux->keys({"Enter"});
  tmux->wait_for("second answer");
  EXPECT_EQ(user_text(1), pasted);
  EXPECT_FALSE(std::filesystem::exists(work() / "pasted-ran"));
  EXPECT_EQ(server_.request_count(), 2u);
}

// However the chat ends, the terminal is given back as the user had it: a paste into the shell
// after it is unmarked and echoed.
TEST_F(ChatTest, TheTerminalIsGivenBackAtEveryEnd) {
  for (std::string end : {"/exit", "SIGTERM in a turn"}) {
    SCOPED_TRACE(end);
    std::unique_ptr<TmuxSession> tmux;
    if (end == "/exit") {
      tmux = start();
      tmux->wait_for("│ ❯ work");
      line(*tmux, "/exit");
    } else {
      tmux = start_in_a_slow_answer();
      int pid = chat_pid(*tmux);
      ASSERT_GT(pid, 0);
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
    }
    tmux->wait_for("[exit ");
    tmux->paste("pasted-after");
    std::string screen = tmux->wait_for("pasted-after");
    EXPECT_THAT(screen, Not(HasSubstr("[200~")));
  }
}

// Keys typed after a turn's footer, while the next prompt's card is still being made (here a
// slow git asked for the branch), are not echoed across the card: they wait for the prompt.
TEST_F(ChatTest, KeysTypedBeforeThePromptCardWaitForThePrompt) {
  auto hold = home_.root().path() / "hold-branch";
  auto held = home_.root().path() / "branch-held";
  auto shim = home_.root().write(
      "shim/git", "#!/bin/sh\ncase \" $* \" in *\" symbolic-ref \"*) [ -e '" + hold.string() +
                      "' ] && {\n  : > '" + held.string() + "'\n  while [ -e '" + hold.string() +
                      "' ]; do sleep 0.05; done\n} ;;\nesac\nexec /usr/bin/git \"$@\"\n");
  std::filesystem::permissions(shim, std::filesystem::perms::owner_all);
  reply_text("first answer");
  reply_text("second answer");
  auto tmux = start("", true, "PATH='" + shim.parent_path().string() + ":/usr/bin:/bin'");
  tmux->wait_for("│ ❯ work");
  home_.root().write("hold-branch", "");
  line(*tmux, "one");
  test::wait_until([&] { return std::filesystem::exists(held); }, "the branch to be asked for",
                   std::chrono::seconds(20));
  tmux->text("hello-three");
  std::filesystem::remove(hold);
  std::string screen = tmux->wait_for("│ ❯ work hello-three");
  EXPECT_THAT(screen, Not(HasSubstr("hello-three╭")));
  EXPECT_EQ(screen.find("hello-three"), screen.rfind("hello-three")) << screen;
  tmux->keys({"Enter"});
  tmux->wait_for("second answer");
  EXPECT_EQ(user_text(1), "hello-three");
}

// Keys typed before a question is drawn never answer it.
TEST_F(ChatTest, TypeAheadNeverAnswersAQuestion) {
  home_.root().write("work/keep.txt", "kept\n");
  server_.enqueue(
      FakeReply::sse(sse::chat_tool_call_reply("d1", "delete_path", R"({"path":"keep.txt"})"))
          .delay_headers(std::chrono::seconds(2)));
  reply_text("left alone");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "delete it");
  tmux->wait_for("正在生成 · 1s");
  tmux->text("please say yes when");
  tmux->wait_for("[y/N]");
  EXPECT_TRUE(std::filesystem::exists(work() / "keep.txt"));
  tmux->text("n");
  std::string screen = tmux->wait_for("left alone");
  EXPECT_THAT(screen, HasSubstr("[y/N] no"));
  EXPECT_TRUE(std::filesystem::exists(work() / "keep.txt"));
}

// Text pasted while a question waits is no answer: a pasted "y" and line break are read and
// dropped whole, and the key typed after them answers.
TEST_F(ChatTest, APasteNeverAnswersAQuestion) {
  home_.root().write("work/keep.txt", "kept\n");
  server_.enqueue(
      FakeReply::sse(sse::chat_tool_call_reply("d1", "delete_path", R"({"path":"keep.txt"})")));
  reply_text("left alone");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "delete it");
  tmux->wait_for("[y/N]");
  tmux->paste("y\nyes\n");
  tmux->text("n");
  std::string screen = tmux->wait_for("left alone");
  EXPECT_THAT(screen, HasSubstr("[y/N] no"));
  EXPECT_TRUE(std::filesystem::exists(work() / "keep.txt"));
}

// Ctrl+C clears a half-typed line; on an empty line it ends the chat.
TEST_F(ChatTest, CtrlCClearsAHalfTypedLine) {
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  tmux->text("half typed");
  tmux->wait_for("│ ❯ work half typed");
  tmux->keys({"C-c"});
  tmux->text("x");
  std::string screen = tmux->wait_for("│ ❯ work x");
  EXPECT_THAT(screen, HasSubstr("│ ❯ work x"));
  EXPECT_THAT(screen, Not(HasSubstr("[退出]")));
  tmux->keys({"C-u", "C-c"});
  EXPECT_THAT(tmux->wait_for("[exit "), HasSubstr("[exit 0]"));
}

// /model draws its picker on the terminal the chat reads, whatever standard error is (the
// fixture sends it to a file); Ctrl+C gives the picker up and the chat goes on.
TEST_F(ChatTest, ModelPickerWorksWithStderrElsewhereAndCtrlCCancelsIt) {
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/model");
  tmux->wait_for("选择模型（Esc 取消）");
  tmux->keys({"C-c"});
  wait_count(*tmux, "│ ❯ work", 2);
  line(*tmux, "/model picked-model");
  EXPECT_THAT(tmux->wait_for("[模型] → picked-model"), HasSubstr("[模型] → picked-model"));
  EXPECT_THAT(err(), Not(HasSubstr("Error")));
}

// Every accepted line is in the history file at once: a chat killed outright keeps its lines,
// and a chat beside it loses none of its own.
TEST_F(ChatTest, HistoryKeepsEveryChatsLines) {
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/help");
  tmux->wait_for("Show this help");
  auto other = home_.run({}, {{"KAVRIN_LLM_API_KEY", "sk-test"}}, std::string("/context\n"));
  EXPECT_EQ(other.status, 0) << other.err;
  int pid = chat_pid(*tmux);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  tmux->wait_for("[exit ");
  std::string history = read_file(home_.config_dir() / "history.txt");
  EXPECT_THAT(history, HasSubstr("/help\n"));
  EXPECT_THAT(history, HasSubstr("/context\n"));
}

}  // namespace
}  // namespace kavrin::test
