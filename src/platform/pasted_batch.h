// Pastes told apart from typing where the keys come with no paste markers of their own (the
// Windows console's key events): no one types several keys in one read, so keys that arrived
// in one go were pasted, a line with its line break as much as several lines. Such a batch is
// put between the markers a terminal sends around a bracketed paste, so the line editor, the
// questions and the pickers tell it by the one rule they have for a paste: a question drops
// it, and at the prompt its line breaks are text that waits for the user's own Enter.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::platform {

class PasteBatches {
 public:
  // `bytes` from `from` on are the keys of one batch. Unless they are typed keys
  // (batch_is_typed()), they are wrapped in the paste markers. A batch inside a paste the
  // terminal marked itself (its start seen in this batch or an earlier one, its end not yet)
  // is left as it came, as is a batch that holds a marker: the terminal's own markers say
  // where its paste begins and ends.
  void mark(std::string& bytes, size_t from);

 private:
  bool in_terminal_paste_ = false;  // the terminal's own paste begun, its end not yet read
};

// Whether one batch of keys is typed: one key (an arrow's whole sequence, a character an IME
// or a dead key composed, CR LF as one Enter), or one key that text cannot hold again and
// again (a moving or erasing key held down, Ctrl+C pressed twice, its repeats read together).
bool batch_is_typed(std::string_view batch);

}  // namespace kavrin::platform
