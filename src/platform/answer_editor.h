// Inside platform: the editing of a one-line answer typed at the terminal (read_terminal_line),
// the same on every system: keys in as bytes, what to show for each out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/key_reader.h"

namespace kavrin::platform {

class AnswerEditor {
 public:
  enum class Step { More, Done, Cancelled, Closed };

  AnswerEditor(std::string_view prompt, bool echo) : prompt_(prompt), echo_(echo) {}
  // Takes one key; appends to `show` what the terminal should show for it. Enter ends the
  // answer, Ctrl+C cancels it, Ctrl+D on an empty line closes the input; Backspace drops one
  // whole character, Ctrl+U the line; text and tabs are typed; every other key (arrows,
  // function keys, other control keys) is no part of an answer.
  Step feed(const Key& key, std::string& show);
  // The outcome once a step other than More ended the input: the answer, or the error of a
  // cancelled or closed input.
  base::Result<std::string> outcome(Step step);
  // Bytes as read from the terminal, decoded by the one key decoder; an incomplete sequence at
  // their end waits for the next bytes unless `complete` (nothing more came in time). Each key
  // is fed, what it shows written to standard error; once the input has ended, a line feed is
  // written and the outcome returned.
  std::optional<base::Result<std::string>> type(std::string_view bytes, bool complete);
  // The bytes held back may be a whole key already (a lone ESC): only time tells. The rest of
  // a sequence or a character is waited for however long it takes.
  bool awaits_escape() const { return ends_by_time(pending_); }

 private:
  std::string prompt_;
  bool echo_;
  std::string line_;
  std::string pending_;
};

}  // namespace kavrin::platform
