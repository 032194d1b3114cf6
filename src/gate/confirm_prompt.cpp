/*
 * Asks a yes/no question on a terminal stream and reads single keys until one settles it. The two
 * boolean entry points pass through to confirm_while_waiting with no waiting callback, and only a
 * Yes reply counts as true. The key callback sets a shared flag and tells the reader when to stop.
 * The reader's result then decides whether the line ends with the answer word or with a bare
 * newline.
 */
#include "gate/confirm_prompt.h"

#include <string>

#include "base/terminal_text.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "platform/tty_keys.h"

namespace kavrin::gate {

namespace {

void flush_question_stream(platform::StdStream shown_on) {
  // Only standard output is flushed, so chat text already buffered there reaches the screen before
  // the prompt written to it.
  if (shown_on == platform::StdStream::Out) (void)platform::flush_stdout();
}

}  // namespace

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
  // Without a terminal nobody can press a key, so the answer is no and nothing is shown.
  if (!platform::is_terminal(shown_on)) return TerminalReply::No;
  // The question carries the model's arguments: nothing in it may drive the terminal or show
  // its text in another order than it runs.
  std::string prompt = base::strip_terminal_controls(question) + " [y/N] ";
  flush_question_stream(shown_on);
  bool yes = false;
  auto read = platform::read_terminal_keys(
      prompt,
      [&](const platform::Key& key) {
        switch (key.code) {
          case platform::KeyCode::Char:
            if (key.ch == 'y' || key.ch == 'Y') {
              yes = true;
              return true;
            }
            // Returning true ends the read: n or N ends it with yes still false, and any other
            // character keeps waiting.
            return key.ch == 'n' || key.ch == 'N';
          case platform::KeyCode::Enter:
          case platform::KeyCode::Interrupt:
          case platform::KeyCode::EndOfInput:
            return true;
          default:
            return false;
        }
      },
      shown_on, waiting);
  // A read that ended without a deciding key, because it was withdrawn or stopped, gets only a
  // newline and echoes no answer.
  if (read.ok() && *read != platform::KeysRead::Done) {
    platform::write_std_stream(shown_on, "\n");
    return *read == platform::KeysRead::Stopped ? TerminalReply::Stopped : TerminalReply::Withdrawn;
  }
  // A failed read never counts as yes, even after a y was seen.
  if (!read.ok()) yes = false;
  platform::write_std_stream(shown_on, yes ? "yes\n" : "no\n");
  return yes ? TerminalReply::Yes : TerminalReply::No;
}

}  // namespace kavrin::gate
