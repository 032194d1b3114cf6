// Keys from terminal bytes: the one decoder of every reader (the chat's line editor, hidden
// answers, list prompts, yes/no questions), and keys read one at a time from the controlling
// terminal for prompts that move a cursor over a list.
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
  Char,  // text: a printable character
  Up,    // also Ctrl+P
  Down,  // also Ctrl+N
  Left,
  Right,
  WordLeft,   // Ctrl+Left, Alt+B
  WordRight,  // Ctrl+Right, Alt+F
  PageUp,
  PageDown,
  Home,
  End,
  Delete,
  Backspace,  // DEL or Ctrl+H
  Tab,
  Enter,  // CR or LF
  Escape,
  Interrupt,   // Ctrl+C
  EndOfInput,  // Ctrl+D
  Control,     // another Ctrl+letter; `ch` is the lower-case letter ('a' for Ctrl+A)
  PasteStart,  // bracketed paste begins; the pasted bytes follow up to "ESC [ 201 ~"
  PasteEnd,    // bracketed paste ends (a reader that takes the pasted bytes one key at a time)
  Other,       // a function key or any other sequence: never text
};

struct Key {
  KeyCode code = KeyCode::Other;
  char32_t ch = 0;  // for Char and Control
  bool operator==(const Key&) const = default;
};

// What begins a bracketed paste (the PasteStart key), and what ends it.
inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

// How long the bytes after a lone ESC may take to arrive before the ESC counts as the Escape
// key: every reader of keys waits this long, and only for such bytes (ends_by_time()).
inline constexpr int kEscapeWaitMs = 50;

struct DecodedKey {
  Key key;
  size_t used = 0;
};
// One key from the start of `bytes` and how many bytes it took; nothing when the bytes are
// the incomplete start of a sequence. A lone ESC is the Escape key only once the caller
// knows nothing follows it (`complete`). A lead byte followed by a byte that cannot continue its
// character is U+FFFD at once, and that byte is the next key. A whole escape sequence (CSI, SS3,
// the Linux console's "ESC [ [ x") is always one key, so no byte of a function key becomes text; an
// ESC before any other byte is the Escape key alone. Invalid UTF-8 is U+FFFD; C1 controls are
// Other.
std::optional<DecodedKey> decode_key(std::string_view bytes, bool complete);
// Whether the bytes decode_key() found incomplete may be a whole key already, so that only time
// tells: a lone ESC (the Escape key, or the first byte of Alt+key or of a sequence) and ESC O.
// The head of a CSI sequence ("ESC [" and parameter bytes) and of a UTF-8 character are keys
// whose last bytes are on their way: they wait for them however long it takes.
bool ends_by_time(std::string_view held);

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
  // The same waiting at most `timeout_ms` (-1: without limit) for a key to begin: nothing
  // when none came.
  base::Result<std::optional<Key>> next_within(int timeout_ms);
  // Drops what was typed before now (type-ahead meant for something else).
  void discard_typed_ahead();
  // From now on a bracketed paste is read and dropped whole, never returned as keys: a
  // question or a picker takes single keys, and pasted text ("y", a line break) is no answer.
  void drop_pastes() { drop_pastes_ = true; }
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
  bool drop_pastes_ = false;
  bool in_paste_ = false;  // a paste being dropped: its end marker not yet read
};

}  // namespace kavrin::platform
