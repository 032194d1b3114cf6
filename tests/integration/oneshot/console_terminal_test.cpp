// The text-mode run at a terminal, driven through tmux as a person would use it.
#include <gmock/gmock.h>

#include "oneshot_fixture.h"
#include "tmux_session.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ConsoleTerminal : public OneshotTest {
 protected:
  // The run in a shell at a tmux terminal; the shell reports the status when it ends.
  std::string command(const std::string& args, bool with_key = true,
                      const std::string& look = "KAVRIN_LOG=error NO_COLOR=1") const {
    std::string cmd = "cd '" + work().string() +
                      "' && env -u KAVRIN_LLM_API_KEY -u NO_COLOR KAVRIN_CONFIG_DIR='" +
                      home_.config_dir().string() + "' " + look + " ";
    if (with_key) {
      cmd += "KAVRIN_LLM_API_KEY=sk-test KAVRIN_LLM_API_BASE='" + server_.base_url() + "' ";
    }
    cmd += "'" + kavrin_binary().string() + "' " + args + "; echo \"[exit $?]\"; sleep 60";
    return cmd;
  }
};

TEST_F(ConsoleTerminal, NoTaskAtATerminalFailsBeforeTheConfigurationIsRead) {
  // A configuration that cannot be read would fail the run if it were read first.
  home_.root().write("config/config.toml", "this is = = not toml\n");
  TmuxSession tmux(command("run", false));
  ASSERT_TRUE(tmux.started());
  std::string screen = tmux.wait_for("[exit ");
  EXPECT_THAT(screen, HasSubstr("Error: Please provide a task description."));
  EXPECT_THAT(screen, HasSubstr("[exit 1]"));
  EXPECT_THAT(screen, Not(HasSubstr("config")));
}

// The run loads its modules from inside the executable (HTTP, then highlighting): the code of
// the reply comes out in the colours of our theme, which is compiled into the module.
TEST_F(ConsoleTerminal, TheReplysCodeIsHighlightedByTheModuleInsideTheExecutable) {
  reply_text("Here:\n\n```python\ndef f():\n    return 1\n```\n");
  TmuxSession tmux(command("run 'show code'", true, "KAVRIN_LOG=warn"));
  ASSERT_TRUE(tmux.started());
  std::string screen = tmux.wait_for("[exit ");
  EXPECT_THAT(screen, HasSubstr("[exit 0]"));
  EXPECT_THAT(screen, Not(HasSubstr("highlighting unavailable"))) << screen;
  EXPECT_THAT(tmux.screen(true), HasSubstr("180;142;173mdef")) << tmux.screen(true);
}

// Log lines are coloured only where they show as colour: a standard error sent to a file gets
// plain lines although the run sits at a terminal and NO_COLOR is unset.
TEST_F(ConsoleTerminal, LogLinesToAFileCarryNoColourEscapes) {
  reply_text("logged answer");
  const auto log = work() / "stderr.txt";
  TmuxSession tmux(command("run 'hi' 2>'" + log.string() + "'", true, "KAVRIN_LOG=debug"));
  ASSERT_TRUE(tmux.started());
  ASSERT_THAT(tmux.wait_for("[exit "), HasSubstr("[exit 0]"));
  std::string lines = read_file(log);
  EXPECT_THAT(lines, HasSubstr("DEBUG "));
  EXPECT_THAT(lines, Not(HasSubstr("\x1b"))) << lines;
}

TEST_F(ConsoleTerminal, QuestionIsAskedAtTheTerminalAndNoRefusesWithoutError) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("I could not write it.");
  TmuxSession tmux(command("run 'write a file'"));
  ASSERT_TRUE(tmux.started());
  std::string screen = tmux.wait_for("[y/N]");
  ASSERT_THAT(screen, HasSubstr("[y/N]"));
  // The tool line stands before its question.
  EXPECT_LT(screen.find("· write_file"), screen.find("[y/N]")) << screen;
  EXPECT_THAT(screen, Not(HasSubstr("[子代理")));
  tmux.text("n");
  screen = tmux.wait_for("[exit ");
  EXPECT_THAT(screen, HasSubstr("Cancelled: User denied the operation."));
  EXPECT_THAT(screen, HasSubstr("I could not write it."));
  EXPECT_THAT(screen, HasSubstr("---- done (2 iterations) ----"));
  EXPECT_THAT(screen, HasSubstr("[exit 0]"));
  EXPECT_FALSE(std::filesystem::exists(work() / "a.txt"));
}

TEST_F(ConsoleTerminal, YesAtTheQuestionRunsTheTool) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("Written.");
  TmuxSession tmux(command("run 'write a file'"));
  ASSERT_TRUE(tmux.started());
  ASSERT_THAT(tmux.wait_for("[y/N]"), HasSubstr("[y/N]"));
  tmux.text("y");
  std::string screen = tmux.wait_for("[exit ");
  EXPECT_THAT(screen, HasSubstr("[exit 0]"));
  EXPECT_EQ(read_file(work() / "a.txt"), "x");
}

TEST_F(ConsoleTerminal, SubagentCommandIsAskedAtTheTerminal) {
  reply_call("t1", "Task", {{"prompt", "make the file"}, {"description", "maker"}});
  reply_call("s1", "run_command", {{"command", "touch ran.txt"}});
  reply_text("sub-agent made it");
  reply_text("all done");
  TmuxSession tmux(command("run 'delegate'"));
  ASSERT_TRUE(tmux.started());
  std::string screen = tmux.wait_for("[y/N]");
  ASSERT_THAT(screen, HasSubstr("[y/N]"));
  // The question says that the sub-agent asks, not the run's own agent.
  EXPECT_THAT(screen, HasSubstr("[子代理 general] Run command: touch ran.txt"));
  EXPECT_FALSE(std::filesystem::exists(work() / "ran.txt"));
  tmux.text("y");
  screen = tmux.wait_for("[exit ");
  EXPECT_THAT(screen, HasSubstr("[exit 0]"));
  EXPECT_TRUE(std::filesystem::exists(work() / "ran.txt"));
  EXPECT_EQ(server_.request_count(), 4u);
}

TEST_F(ConsoleTerminal, YesFlagRunsUnaskedAndTheMarkFollowsOnTheToolLine) {
  // 200 characters of output: the tool line shows the first 140 of its summary.
  reply_call("c1", "run_command", {{"command", "printf 'z%.0s' $(seq 200)"}});
  reply_call("c2", "delete_path", {{"path", "keep.txt"}});
  reply_text("Done.");
  home_.root().write("work/keep.txt", "k");
  TmuxSession tmux(command("run -y --disallowed-tools delete_path 'go'"), 200, 40);
  ASSERT_TRUE(tmux.started());
  std::string screen = tmux.wait_for("[exit ");
  EXPECT_THAT(screen, Not(HasSubstr("[y/N]")));
  EXPECT_THAT(screen, HasSubstr("[exit 0]"));
  EXPECT_TRUE(std::filesystem::exists(work() / "keep.txt"));
  std::string tool_line;
  for (const auto& line : split_lines(screen)) {
    if (line.starts_with("· run_command ✓")) tool_line = line;
  }
  ASSERT_FALSE(tool_line.empty()) << screen;
  EXPECT_THAT(tool_line, HasSubstr(std::string(100, 'z')));
  size_t zs = std::count(tool_line.begin(), tool_line.end(), 'z');
  EXPECT_LE(zs, 140u) << tool_line;
  EXPECT_THAT(screen, HasSubstr("· delete_path ⊘ Cancelled: denied by permission rules"));
}

}  // namespace
}  // namespace kavrin::test
