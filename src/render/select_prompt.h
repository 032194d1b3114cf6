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

namespace kavrin::render {

struct SelectOptions {
  size_t initial = 0;     // the item the cursor starts on
  size_t page_size = 10;  // items shown at once (fewer on a short terminal); the list scrolls
  bool cancellable = true;  // false: Esc and q do nothing, only a choice ends the prompt
};

// Draws on the standard-error terminal. Up/Down (also Ctrl+P/Ctrl+N) move by one, PageUp and
// PageDown by a page, Home and End to the ends; Enter gives the item's index, Esc or q gives
// nothing. The list is cleared afterwards and the question stays with the chosen item. Ctrl+C,
// Ctrl+D, a terminal error or no terminal at all are errors. Prompt and items are printed
// without their control characters.
base::Result<std::optional<size_t>> select_one(std::string_view prompt,
                                               const std::vector<std::string>& items,
                                               const SelectOptions& options = {});

// The lines of one frame: the question, then the visible items, the one under the cursor
// marked with "> " and the others indented by two spaces, each cut to `columns`.
std::vector<std::string> select_frame(std::string_view prompt,
                                      const std::vector<std::string>& items, size_t cursor,
                                      size_t page, size_t columns);

}  // namespace kavrin::render
