// The chat of the built binary at a tmux terminal, against the scripted fake model service,
// in a temporary git repository with a private configuration directory. Standard error goes to
// a file of its own, apart from the pane.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kavrin_run.h"
#include "support/fake_model_server.h"
#include "tmux_session.h"

namespace kavrin::test {

class ChatTest : public ::testing::Test {
 protected:
  ChatTest();

  // Starts `kavrin ARGS` in tmux; the pane shows "[exit N]" when it ends.
  std::unique_ptr<TmuxSession> start(const std::string& args = "", bool with_key = true,
                                     const std::string& extra_env = "", int width = 120);
  // The shell line that runs the chat in the work dir, its stderr to err()'s file.
  std::string chat_command(const std::string& args = "", bool with_key = true,
                           const std::string& extra_env = "") const;
  // The chat's process (the pane shell's child); 0 when none runs.
  static int chat_pid(const TmuxSession& tmux);
  // Types a line and presses Enter.
  static void line(TmuxSession& tmux, const std::string& text);
  std::string err() const;
  // Waits until `needle` shows at least `n` times on the screen (a miss fails the test).
  static std::string wait_count(TmuxSession& tmux, const std::string& needle, size_t n,
                                int seconds = 20);

  void reply_text(const std::string& text);
  // An answer that streams word by word for about five seconds (Word1 … Word40).
  static FakeReply slow_answer();
  // A chat in its first turn ("stream"), whose answer streams word by word for about five
  // seconds (Word1 … Word40); the next turn answers "second answer". Returns once Word3 shows.
  std::unique_ptr<TmuxSession> start_in_a_slow_answer();
  // A chat asked to "run it" in its first turn, whose model asks to run `touch cmd-ran` after
  // holding its answer back for two seconds; after the question it answers "left alone", and
  // the next turn `next`. Returns once the turn's waiting line shows, the question still to come.
  std::unique_ptr<TmuxSession> start_before_a_question(const std::string& next);
  void reply_call(const std::string& id, const std::string& name, const nlohmann::json& args);
  // The text of the last user message of request `n` (0-based).
  std::string user_text(size_t n) const;
  // The content of the last tool message of request `n` (0-based).
  std::string tool_message(size_t n) const;

  std::filesystem::path work() const { return home_.work_dir(); }
  std::filesystem::path sessions() const { return work() / ".kavrin" / "sessions"; }
  // The model service's key and base, for a chat run without tmux (KavrinHome::run).
  EnvList env() const {
    return {{"KAVRIN_LLM_API_KEY", "sk-test"}, {"KAVRIN_LLM_API_BASE", server_.base_url()}};
  }

  FakeModelServer server_;
  KavrinHome home_;
  // The chat's KAVRIN_LOG assignment; empty: the variable is unset.
  std::string log_env_ = "KAVRIN_LOG=error";
};

}  // namespace kavrin::test
