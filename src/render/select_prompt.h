// The single-selection prompt on the terminal: a question over a list of items, the cursor
// moved with the arrow keys, Enter to choose, Esc or q to give up. Shared by the resume picker,
// the chat and the configuration wizard.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/terminal.h"

namespace kavrin::render {

struct SelectOptions {
  size_t initial = 0;       // the item the cursor starts on
  size_t page_size = 10;    // items shown at once (fewer on a short terminal); the list scrolls
  bool cancellable = true;  // false: Esc and q do nothing, only a choice ends the prompt
  // The stream whose terminal must be there (the chat: standard input, which it reads).
  platform::StdStream terminal = platform::StdStream::Err;
  // Ctrl+C gives nothing, as Esc does (even when not cancellable), instead of an error.
  bool interrupt_cancels = false;
};

// Draws on the controlling terminal, the one the keys come from. Up/Down (also Ctrl+P/Ctrl+N)
// move by one, PageUp and PageDown by a page, Home and End to the ends; Enter gives the item's
// index, Esc or q gives nothing. The list is cleared afterwards and the question stays with the
// chosen item. Ctrl+C (unless it cancels), Ctrl+D, a stop (SIGTERM, SIGHUP, the terminal's
// hang-up), a terminal error or no terminal at all are errors. Only keys pressed once the list
// shows choose, and a paste is dropped whole. Prompt and items are printed without their
// control characters.
base::Result<std::optional<size_t>> select_one(std::string_view prompt,
                                               const std::vector<std::string>& items,
                                               const SelectOptions& options = {});

// The lines of one frame: the question, then the visible items, the one under the cursor
// marked with "> " and the others indented by two spaces, each cut to `columns`.
std::vector<std::string> select_frame(std::string_view prompt,
                                      const std::vector<std::string>& items, size_t cursor,
                                      size_t page, size_t columns);

}  // namespace kavrin::render
