// Pastes told apart from typing where the keys come with no paste markers of their own (the
// Windows console's key events): keys that arrived in one go and hold a line break with more
// keys behind it were pasted, since no one types a line and the next one between two reads.
// Such a batch is put between the markers a terminal sends around a bracketed paste, so the
// line editor, the questions and the pickers tell it by the one rule they have for a paste.
#pragma once

#include <string>

namespace kavrin::platform {

class PasteBatches {
 public:
  // `bytes` from `from` on are the keys of one batch. When they hold a line break (CR or LF;
  // CR LF counts as one) with anything after it, they are wrapped in the paste markers. A batch
  // inside a paste the terminal marked itself (its start seen in this batch or an earlier one,
  // its end not yet) is left as it came, as is a batch that holds a marker: the terminal's own
  // markers say where its paste begins and ends.
  void mark(std::string& bytes, size_t from);

 private:
  bool in_terminal_paste_ = false;  // the terminal's own paste begun, its end not yet read
};

}  // namespace kavrin::platform
