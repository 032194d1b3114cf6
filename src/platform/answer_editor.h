// Inside platform: the editing of a one-line answer typed at the terminal (read_terminal_line),
// the same on every system: keys in as bytes, what to show for each out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

class AnswerEditor {
 public:
  enum class Step { More, Done, Cancelled, Closed };

  AnswerEditor(std::string_view prompt, bool echo) : prompt_(prompt), echo_(echo) {}
  // Takes one byte of input; appends to `show` what the terminal should show for it. Enter
  // ends the answer, Ctrl+C cancels it, Ctrl+D on an empty line closes the input; Backspace
  // drops one whole UTF-8 character, Ctrl+U the line; other control bytes and the escape
  // sequences of arrow and paging keys are not part of an answer.
  Step feed(char c, std::string& show);
  // The outcome once a step other than More ended the input: the answer, or the error of a
  // cancelled or closed input.
  base::Result<std::string> outcome(Step step);
  // A key as typed at the terminal: fed, what it shows written to standard error; once the
  // input has ended, a line feed written and the outcome.
  std::optional<base::Result<std::string>> type(char c);

 private:
  std::string prompt_;
  bool echo_;
  std::string line_;
  bool in_escape_ = false;
};

}  // namespace kavrin::platform
