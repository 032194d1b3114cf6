// A terminal session driven through tmux, as a person at the keyboard would use it.
#pragma once

#include <string>
#include <vector>

namespace kavrin::test {

class TmuxSession {
 public:
  // Starts `command` (run by tmux's shell) in a detached session on a private server.
  explicit TmuxSession(const std::string& command, int width = 160, int height = 40);
  ~TmuxSession();
  bool started() const { return started_; }
  // tmux key names ("Tab", "Enter", "C-u") or literal text.
  void keys(const std::vector<std::string>& keys);
  void text(const std::string& literal);
  // With `escapes`, colours and attributes stay in as SGR sequences.
  std::string screen(bool escapes = false) const;
  // The process id of the pane's command (the shell that runs it).
  int pane_pid() const;
  // Polls the screen until it holds `needle` (at most `seconds`); returns the last screen.
  std::string wait_for(const std::string& needle, int seconds = 10) const;

 private:
  std::string socket_;
  bool started_ = false;
};

}  // namespace kavrin::test
