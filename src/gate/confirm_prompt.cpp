#include "gate/confirm_prompt.h"

#include <cstdio>
#include <string>

#include "base/terminal_text.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "platform/tty_keys.h"

namespace kavrin::gate {

bool terminal_can_answer() {
  return platform::is_terminal(platform::StdStream::Err);
}

bool confirm_yes_no(std::string_view question) {
  return confirm_yes_no_on(question, platform::StdStream::Err);
}

bool confirm_yes_no_on(std::string_view question, platform::StdStream shown_on) {
  return confirm_while_waiting(question, shown_on, {}) == TerminalReply::Yes;
}

TerminalReply confirm_while_waiting(std::string_view question, platform::StdStream shown_on,
                                    const std::function<bool()>& waiting) {
  if (!platform::is_terminal(shown_on)) return TerminalReply::No;
  auto write_shown = [shown_on](std::string_view text) {
    if (shown_on == platform::StdStream::Out)
      (void)platform::write_stdout(text);
    else
      platform::write_stderr(text);
  };
  // The question carries the model's arguments: nothing in it may drive the terminal or show
  // its text in another order than it runs.
  std::string prompt =
      base::strip_bidi_controls(base::strip_terminal_controls(question)) + " [y/N] ";
  if (shown_on == platform::StdStream::Out) (void)platform::flush_stdout();
  bool yes = false;
  auto read = platform::read_terminal_keys(
      prompt,
      [&](unsigned char c) {
        switch (c) {
          case 'y':
          case 'Y':
            yes = true;
            return true;
          case 'n':
          case 'N':
          case '\r':
          case '\n':
          case 0x03:  // Ctrl+C
          case 0x04:  // Ctrl+D
            yes = false;
            return true;
          default:
            return false;
        }
      },
      shown_on, waiting);
  if (read.ok() && !*read) {
    write_shown("\n");
    return TerminalReply::Withdrawn;
  }
  if (!read.ok()) yes = false;
  write_shown(yes ? "yes\n" : "no\n");
  return yes ? TerminalReply::Yes : TerminalReply::No;
}

}  // namespace kavrin::gate
