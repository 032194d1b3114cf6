// The terminal's paste marks (bracketed paste), one switch for the whole process: while they
// are on, the terminal wraps what is pasted in kPasteStart … kPasteEnd, so every reader of keys
// tells a paste from typing. Holders nest: the chat holds them from its first question to its
// end, a question or a picker for its own life; the first holder switches them on, the last
// off. The switch is written to standard output when it is a terminal, else to standard error;
// with neither a terminal nothing is written.
#pragma once

#include <optional>
#include <string_view>

#include "platform/terminal.h"

namespace kavrin::platform {

// What switches the terminal's paste marks on and off.
inline constexpr std::string_view kPasteMarksOn = "\x1b[?2004h";
inline constexpr std::string_view kPasteMarksOff = "\x1b[?2004l";

class PasteMarks {
 public:
  PasteMarks();
  ~PasteMarks();
  PasteMarks(const PasteMarks&) = delete;
  PasteMarks& operator=(const PasteMarks&) = delete;

  // Off until resume(), whoever holds them: for a program handed the terminal.
  static void pause();
  static void resume();
};

// The stream the marks were switched on through, while they are on; none while they are off.
// Lock-free: a signal handler may ask.
std::optional<StdStream> paste_marks_shown_on();

}  // namespace kavrin::platform
