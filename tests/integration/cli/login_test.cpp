// `login` at a real terminal: the token is typed without echo and saved, never shown.
#include <gtest/gtest.h>

#include "kavrin_run.h"
#include "tmux_session.h"

namespace kavrin::test {
namespace {

// `kavrin login` in the pane without a token in the environment, `before` run first and
// `after` once it ended (its status shown as "exit=N").
std::string login_command(const KavrinHome& home, const std::string& before = "",
                          const std::string& after = "") {
  return before + "env -u KAVRIN_API_TOKEN KAVRIN_CONFIG_DIR='" + home.config_dir().string() +
         "' NO_COLOR=1 '" + kavrin_binary().string() + "' login; echo \"exit=$?\"; " + after +
         "sleep 60";
}

TEST(LoginAtATerminal, HiddenTokenIsSavedAndNeverShown) {
  KavrinHome home;
  TmuxSession tmux(login_command(home));
  ASSERT_TRUE(tmux.started());
  ASSERT_NE(tmux.wait_for("Paste your Tarnwhistle API token").find("Paste your"),
            std::string::npos);
  tmux.keys({"Enter"});  // an empty answer asks again
  tmux.text("secret-tok");
  tmux.keys({"BSpace"});
  tmux.keys({"Left", "Up"});  // arrow keys are no part of a token
  tmux.text("en-42");
  tmux.keys({"Enter"});
  std::string screen = tmux.wait_for("exit=");
  EXPECT_NE(screen.find("Logged in. Token saved to " + home.config_file().string()),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;
  std::string file = read_file(home.config_file());
  EXPECT_NE(file.find("api_token = \"secret-toen-42\""), std::string::npos) << file;
}

// Function keys are whole keys of the one decoder: no byte of one (the "P" of F1's "ESC O P")
// reaches the secret.
TEST(LoginAtATerminal, FunctionKeysAreNoPartOfTheToken) {
  KavrinHome home;
  TmuxSession tmux(login_command(home));
  ASSERT_TRUE(tmux.started());
  tmux.wait_for("Paste your Tarnwhistle API token");
  tmux.keys({"F1"});
  tmux.text("tok");
  tmux.keys({"F5", "F12", "IC", "PPage", "S-F3"});
  tmux.text("en");
  tmux.keys({"Enter"});
  std::string screen = tmux.wait_for("exit=");
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
  std::string file = read_file(home.config_file());
  EXPECT_NE(file.find("api_token = \"token\""), std::string::npos) << file;
}

// A token typed (with its Enter) before the hidden prompt started reading is the answer.
TEST(LoginAtATerminal, TokenTypedAheadIsKept) {
  KavrinHome home;
  TmuxSession tmux(login_command(home, "sleep 1; "));
  ASSERT_TRUE(tmux.started());
  tmux.text("early-tok-7");
  tmux.keys({"Enter"});
  std::string screen = tmux.wait_for("exit=");
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
  std::string file = read_file(home.config_file());
  EXPECT_NE(file.find("api_token = \"early-tok-7\""), std::string::npos) << file;
}

TEST(LoginAtATerminal, CtrlCCancelsWithoutSaving) {
  KavrinHome home;
  TmuxSession tmux(login_command(home, "", "stty -a | tr ' ;' '\\n\\n' | grep -x -- '-\\?echo'; "));
  ASSERT_TRUE(tmux.started());
  tmux.wait_for("Paste your Tarnwhistle API token");
  tmux.text("abc");
  tmux.keys({"C-c"});
  std::string screen = tmux.wait_for("exit=");
  EXPECT_NE(screen.find("exit=1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Error: "), std::string::npos) << screen;
  // The terminal got its echo back.
  EXPECT_NE(tmux.wait_for("\necho\n").find("\necho\n"), std::string::npos) << tmux.screen();
  EXPECT_FALSE(std::filesystem::exists(home.config_file()));
}

}  // namespace
}  // namespace kavrin::test
