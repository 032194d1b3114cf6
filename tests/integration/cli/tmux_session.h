// A terminal session driven through tmux, as a person at the keyboard would use it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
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
  // Sends `raw` as it is (tmux's -H): a paste's markers, a key's bytes split apart.
  void bytes(std::string_view raw);
  // Pastes `text` as a terminal does: line feeds sent as carriage returns, wrapped in the
  // bracketed-paste markers when the program asked for them.
  void paste(const std::string& text);
  // With `escapes`, colours and attributes stay in as SGR sequences.
  std::string screen(bool escapes = false) const;
  // Everything the pane showed since it started, lines scrolled off the top included, with
  // lines the terminal wrapped joined again.
  std::string transcript() const;
  // The process id of the pane's command (the shell that runs it).
  int pane_pid() const;
  // Closes the window as a person closes a terminal: its programs get the hang-up.
  void kill_window();
  // Polls the screen until it holds `needle` (at most `seconds`) and returns it. A miss fails
  // the test at once (test::WaitMissed) with what was awaited and the last screen.
  std::string wait_for(const std::string& needle, int seconds = 30) const;
  // The same for any condition on the screen; `what` names it in the failure.
  std::string wait_until(const std::function<bool(const std::string&)>& ready,
                         const std::string& what, int seconds = 30) const;

 private:
  std::string socket_;
  bool started_ = false;
};

}  // namespace kavrin::test
