// Pasted text is text wherever it arrives: a long paste made while the model thinks, a paste
// that stalls mid-way, at the work dir's trust question, at the resume picker, at a command's
// question, and after Ctrl+Z and `fg`, answers nothing, runs nothing and sends nothing.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "chat_fixture.h"
#include "platform/key_reader.h"
#include "support/saved_session.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A log as a person pastes it: lines that start with "y", a "!" line and a "/" line.
std::string pasted_log(size_t bytes) {
  std::string log = "y\nyes\n!touch paste-ran\n/help\n";
  while (log.size() < bytes)
    log += "2026-01-01T00:00:" + std::to_string(log.size() % 60) +
           " INFO request served path=/api/items/" + std::to_string(log.size()) + "\n";
  return log;
}

// A log pasted while the model thinks, before it asks to run a command, is still arriving when
// the question opens: it is dropped whole, and the user's "n" answers.
TEST_F(ChatTest, ALongPasteWhileTheModelThinksAnswersNoQuestion) {
  for (size_t kb : {12, 24, 40}) {
    SCOPED_TRACE(std::to_string(kb) + " KB");
    const size_t before = server_.request_count();
    auto tmux = start_before_a_question("after answer");
    tmux->paste(pasted_log(kb * 1024));
    tmux->wait_for("[y/N]");
    tmux->text("n");
    std::string screen = tmux->wait_for("left alone");
    EXPECT_THAT(screen, HasSubstr("[y/N] no"));
    wait_count(*tmux, "│ ❯ work", 2);
    line(*tmux, "after");
    tmux->wait_for("after answer");
    EXPECT_EQ(server_.request_count(), before + 3);
    EXPECT_EQ(user_text(before + 2), "after");
    EXPECT_FALSE(fs::exists(work() / "cmd-ran"));
    EXPECT_FALSE(fs::exists(work() / "paste-ran"));
  }
}

// A paste that stalls for longer than its quiet time mid-way stays a paste: at a question its
// "y" that comes alone after the stall answers nothing, and at the prompt its lone Enter after
// the stall sends nothing, so its "!" line never runs on its own; the user's own keys do.
TEST_F(ChatTest, APasteThatStallsMidWayStaysAPaste) {
  const std::string paste_start(platform::kPasteStart), paste_end(platform::kPasteEnd);
  // The stall being reproduced: the reader heard nothing of the paste for longer than its
  // quiet time. Each pause starts after the screen showed the reader had read what came before.
  const auto stall = std::chrono::milliseconds(platform::kPasteQuietMs + 500);
  auto tmux = start_before_a_question("pasted answer");
  // The paste's head comes while the model thinks; the question reads it before it shows.
  tmux->bytes(paste_start + "yes please\r");
  tmux->wait_for("[y/N]");
  std::this_thread::sleep_for(stall);
  tmux->text("y");
  // Alone: nothing follows the "y" for as long again.
  std::this_thread::sleep_for(stall);
  tmux->bytes("es\r!touch paste-ran\r" + paste_end);
  tmux->text("n");
  std::string screen = tmux->wait_for("left alone");
  EXPECT_THAT(screen, HasSubstr("[y/N] no"));
  EXPECT_FALSE(fs::exists(work() / "cmd-ran"));

  wait_count(*tmux, "│ ❯ work", 2);
  const size_t before = server_.request_count();
  tmux->bytes(paste_start + "first line\r");
  tmux->wait_for("first line↵");
  std::this_thread::sleep_for(stall);
  tmux->keys({"Enter"});
  // Either the Enter was taken as pasted text (a second line break on the line), or it sent
  // the line.
  tmux->wait_until(
      [&](const std::string& shown) {
        return shown.find("first line↵↵") != std::string::npos || server_.request_count() > before;
      },
      "the lone Enter to be taken");
  tmux->bytes("!touch paste-ran\rlast line" + paste_end);
  tmux->wait_for("last line");
  EXPECT_EQ(server_.request_count(), before);
  tmux->keys({"Enter"});
  tmux->wait_for("pasted answer");
  EXPECT_EQ(server_.request_count(), before + 1);
  EXPECT_EQ(user_text(before), "first line\n\n!touch paste-ran\nlast line");
  EXPECT_FALSE(fs::exists(work() / "paste-ran"));
}

// A stalled paste that the user ends with Ctrl+C, Esc or Ctrl+D and that then resumes: its rest,
// up to its end marker, is never typed, at the prompt nor at a question (where the key answers
// "no" and the rest reaches the next prompt): its "!" line runs nothing and its Enter sends
// nothing; the user's own keys after it are typed.
TEST_F(ChatTest, TheRestOfAPasteCutAfterAStallIsNeverTyped) {
  const std::string paste_start(platform::kPasteStart), paste_end(platform::kPasteEnd);
  // The stall and the late resumption being reproduced: the reader heard nothing of the paste
  // for longer than its quiet time.
  const auto stall = std::chrono::milliseconds(platform::kPasteQuietMs + 500);
  struct Key {
    const char* name;
    bool clears_the_line;  // at the prompt
    bool answers;          // at a question
  };
  const Key keys[] = {{"C-c", true, true}, {"Escape", false, false}, {"C-d", false, true}};

  for (const Key& key : keys) {
    SCOPED_TRACE(std::string("at a question: ") + key.name);
    const size_t before = server_.request_count();
    auto tmux = start_before_a_question("after answer");
    tmux->bytes(paste_start + "yes please\r");
    tmux->wait_for("[y/N]");
    std::this_thread::sleep_for(stall);
    tmux->keys({key.name});
    if (key.answers) tmux->wait_for("[y/N] no");
    std::this_thread::sleep_for(stall);
    tmux->bytes("es\r!touch BANG\r" + paste_end);
    if (!key.answers) tmux->text("n");
    tmux->wait_for("left alone");
    EXPECT_THAT(tmux->screen(), HasSubstr("[y/N] no"));
    wait_count(*tmux, "│ ❯ work", 2);
    line(*tmux, "after");
    tmux->wait_for("after answer");
    EXPECT_EQ(server_.request_count(), before + 3);
    EXPECT_EQ(user_text(before + 2), "after");
    EXPECT_FALSE(fs::exists(work() / "cmd-ran"));
    EXPECT_FALSE(fs::exists(work() / "BANG"));
  }

  for (int n = 1; n <= 3; ++n) reply_text("answer " + std::to_string(n));
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  int n = 0;
  for (const Key& key : keys) {
    SCOPED_TRACE(std::string("at the prompt: ") + key.name);
    ++n;
    const size_t before = server_.request_count();
    const std::string head = "head" + std::to_string(n), typed = "typed" + std::to_string(n);
    tmux->bytes(paste_start + head + "\r");
    tmux->wait_for(head + "↵");
    std::this_thread::sleep_for(stall);
    tmux->keys({key.name});
    std::this_thread::sleep_for(stall);
    tmux->bytes("!touch BANG\rlast line\r" + paste_end);
    tmux->text(typed);
    tmux->wait_for(typed);
    EXPECT_EQ(server_.request_count(), before);
    tmux->keys({"Enter"});
    tmux->wait_for("answer " + std::to_string(n));
    EXPECT_EQ(server_.request_count(), before + 1);
    EXPECT_EQ(user_text(before), key.clears_the_line ? typed : head + "\n" + typed);
    EXPECT_FALSE(fs::exists(work() / "BANG"));
  }
}

// Before the chat runs: a paste at the work dir's trust question runs no hook, stores no trust
// and sends nothing, and the question waits for the user's key; a pasted line break at the
// resume picker chooses no session.
TEST_F(ChatTest, APasteAtAStartUpQuestionAnswersNothing) {
  const fs::path hook_ran = home_.root().path() / "hook-ran";
  home_.root().write("work/.kavrin/hooks.json", R"({"UserPromptSubmit": [{"command": "touch ')" +
                                                    hook_ran.string() + R"('"}]})");
  {
    TmuxSession tmux(chat_command() + " 2>&1; echo \"[exit $?]\"; sleep 60", 120, 50);
    ASSERT_TRUE(tmux.started());
    tmux.wait_for("信任此工作目录");
    tmux.paste("yes please, why is this slow?\nsecond line\n");
    tmux.text("n");
    std::string screen = tmux.wait_for("│ ❯ work");
    EXPECT_THAT(screen, HasSubstr("[y/N] no"));
    EXPECT_THAT(screen, Not(HasSubstr("why is this")));
    line(tmux, "/exit");
    tmux.wait_for("[exit 0]");
  }
  EXPECT_FALSE(fs::exists(hook_ran));
  // The user's "n" is what was stored.
  EXPECT_THAT(read_file(home_.config_dir() / "trusted_workspaces.json"),
              HasSubstr("\"trusted\": false"));
  EXPECT_EQ(server_.request_count(), 0u);

  fs::remove(work() / ".kavrin/hooks.json");
  const fs::path dir = make_session_dir(work(), "s1");
  home_.root().write("work/.kavrin/sessions/s1/messages.jsonl",
                     R"({"ts":"2026-01-01T00:00:00Z","role":"system","content":"sys"})"
                     "\n"
                     R"({"ts":"2026-01-01T00:00:00Z","role":"user","content":"old question"})"
                     "\n");
  write_session_manifest(dir, work(), "s1", 2);
  TmuxSession picker(chat_command("chat --resume") + " 2>&1; echo \"[exit $?]\"; sleep 60", 120,
                     50);
  ASSERT_TRUE(picker.started());
  picker.wait_for("选择要恢复的会话");
  picker.paste("\n\n");
  picker.keys({"C-c"});
  std::string screen = picker.wait_for("│ ❯ work");
  EXPECT_THAT(screen, HasSubstr("未恢复会话，开始新的对话"));
  EXPECT_THAT(screen, Not(HasSubstr("[会话已恢复]")));
}

// /memory delete's question is the chat's own: a paste there is no answer.
TEST_F(ChatTest, APasteNeverAnswersTheMemoryDeleteQuestion) {
  home_.root().write("work/CLAUDE.local.md", "notes\n");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/memory delete local");
  tmux->wait_for("[y/N]");
  tmux->paste("y\nyes\n");
  tmux->text("n");
  std::string screen = tmux->wait_for("[memory] 已取消");
  EXPECT_THAT(screen, HasSubstr("[y/N] no"));
  EXPECT_TRUE(fs::exists(work() / "CLAUDE.local.md"));
}

// Ctrl+Z in a turn gives the shell its terminal back, and `fg` takes it again: keys typed
// afterwards in the turn wait unshown for the prompt, and a paste longer than the kernel's line
// buffer reaches it whole, as one paste.
TEST_F(ChatTest, CtrlZAndFgGiveTheTerminalBackAndTakeItAgain) {
  FakeReply reply = FakeReply::sse("");
  reply.steps.clear();
  for (int i = 1; i <= 40; ++i)
    reply.then_write(sse::data(sse::chat_text("Word" + std::to_string(i) + " ")));
  reply.then_write(sse::data(sse::chat_text("AnswerEnd")) + sse::data(sse::chat_finish("stop")) +
                   sse::done());
  server_.enqueue(reply.pace(std::chrono::milliseconds(120)));
  reply_text("second answer");
  TmuxSession tmux("bash --norc --noprofile -i", 120, 50);
  ASSERT_TRUE(tmux.started());
  line(tmux, chat_command());
  tmux.wait_for("│ ❯ work");
  line(tmux, "stream");
  tmux.wait_for("Word3");
  tmux.keys({"C-z"});
  tmux.wait_for("Stopped");
  line(tmux, "fg");
  // The answer goes on: the chat is back in the foreground.
  tmux.wait_for("Word12");
  std::string long_line(6000, 'x');
  std::string pasted = "after fg\n!touch paste-ran\n" + long_line + "\npasted-tail";
  tmux.paste(pasted);
  tmux.wait_for("pasted-tail");
  tmux.keys({"Enter"});
  tmux.wait_for("second answer");
  EXPECT_EQ(user_text(1), pasted);
  EXPECT_FALSE(fs::exists(work() / "paste-ran"));
}

}  // namespace
}  // namespace kavrin::test
