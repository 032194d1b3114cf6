// Keys read one at a time from the controlling terminal, with the escape sequences of the
// arrow and paging keys decoded, for prompts that move a cursor over a list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/std_output.h"
#include "platform/terminal.h"

namespace kavrin::platform {

namespace detail {
class SingleKeyTty;
}

enum class KeyCode {
  Char,
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
  Enter,
  Escape,
  Interrupt,   // Ctrl+C
  EndOfInput,  // Ctrl+D
  Other,
};

struct Key {
  KeyCode code = KeyCode::Other;
  char32_t ch = 0;  // for Char
  bool operator==(const Key&) const = default;
};

// One key from the start of `bytes` and how many bytes it took; nothing when the bytes are
// the incomplete start of a sequence. A lone ESC is the Escape key only once the caller
// knows nothing follows it (`complete`).
struct DecodedKey {
  Key key;
  size_t used = 0;
};
std::optional<DecodedKey> decode_key(std::string_view bytes, bool complete);

class TerminalKeyReader {
 public:
  // Switches the controlling terminal to single keys (no echo, no signal keys). An error when
  // `shown_on` (the stream whose terminal the caller means) is no terminal or the terminal
  // cannot be opened.
  static base::Result<TerminalKeyReader> open(StdStream shown_on = StdStream::Err);
  TerminalKeyReader(TerminalKeyReader&& other) noexcept;
  TerminalKeyReader& operator=(TerminalKeyReader&&) = delete;
  TerminalKeyReader(const TerminalKeyReader&) = delete;
  ~TerminalKeyReader();  // puts the terminal's mode back

  // Waits for the next key; an error at the end of the terminal's input or on a read error.
  base::Result<Key> next();
  // Writes to the terminal the keys come from; errors are ignored.
  void write(std::string_view text) const;
  // Rows and columns of the terminal (24 x 80 when unknown).
  int rows() const;
  int columns() const;

 private:
  TerminalKeyReader() = default;
  // The system's part of next(): appends to `pending_` what the terminal sends within
  // `timeout_ms` (-1: without limit); false when the time ran out, an error at the end of the
  // terminal's input or on a read error.
  base::Result<bool> read_more(int timeout_ms);
  std::unique_ptr<detail::SingleKeyTty> tty_;  // puts the mode back as it goes
  int fd_ = -1;
  std::string pending_;
};

}  // namespace kavrin::platform
