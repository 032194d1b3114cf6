// The configuration wizard at a real terminal.
#include <gtest/gtest.h>

#include "kavrin_run.h"
#include "tmux_session.h"

namespace kavrin::test {
namespace {

// Runs `kavrin config` in the work dir with both API key variables removed, then applies the given
// assignments. echo exit=$? puts the status on screen, and sleep 60 keeps the tmux pane open so it
// can be read.
std::string wizard_command(const KavrinHome& home, const std::string& env) {
  return "cd '" + home.work_dir().string() + "' && env -u KAVRIN_LLM_API_KEY -u OPENAI_API_KEY " +
         env + " KAVRIN_CONFIG_DIR='" + home.config_dir().string() + "' NO_COLOR=1 '" +
         kavrin_binary().string() + "' config; echo \"exit=$?\"; sleep 60";
}

// The key from the environment shows as set, and Enter keeps it without writing it into the file.
// Escape at the first prompt must not end the wizard.
TEST(ConfigWizard, EnterEverywhereSavesWithoutTheEnvironmentKey) {
  KavrinHome home;
  TmuxSession tmux(wizard_command(home, "KAVRIN_LLM_API_KEY=sk-from-env"));
  ASSERT_TRUE(tmux.started());
  tmux.wait_for("模型");
  tmux.keys({"Escape"});  // cannot be cancelled
  tmux.keys({"Enter"});
  tmux.wait_for("API Base");
  tmux.keys({"Enter"});
  tmux.wait_for("API Key （已设置，留空保留）");
  tmux.keys({"Enter"});
  tmux.wait_for("单次任务最大迭代数");
  tmux.keys({"Enter"});
  std::string screen = tmux.wait_for("exit=");
  EXPECT_NE(screen.find("已保存到 " + home.config_file().string()), std::string::npos) << screen;
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
  std::string file = read_file(home.config_file());
  EXPECT_EQ(file.find("sk-from-env"), std::string::npos) << file;
}

TEST(ConfigWizard, ABadIterationAnswerChangesNothing) {
  // A negative, a non-number and 2^64 (one past the largest 64-bit value) are each refused as not
  // a number. Each gives exit 1 and writes no config file, so even the typed key is not saved.
  for (const char* answer : {"-1", "abc", "18446744073709551616"}) {
    KavrinHome home;
    TmuxSession tmux(wizard_command(home, ""));
    ASSERT_TRUE(tmux.started());
    tmux.wait_for("模型");
    tmux.keys({"Down", "Enter"});
    tmux.wait_for("API Base");
    tmux.keys({"Enter"});
    tmux.wait_for("API Key （未设置）");
    tmux.text("sk-typed");
    tmux.keys({"Enter"});
    tmux.wait_for("单次任务最大迭代数");
    tmux.text(answer);
    tmux.keys({"Enter"});
    std::string screen = tmux.wait_for("exit=");
    EXPECT_NE(screen.find("迭代数必须是数字"), std::string::npos) << screen;
    EXPECT_NE(screen.find("exit=1"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("sk-typed"), std::string::npos) << screen;
    EXPECT_FALSE(std::filesystem::exists(home.config_file())) << answer;
  }
}

}  // namespace
}  // namespace kavrin::test
