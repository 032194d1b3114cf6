// Keys from terminal bytes: the one decoder of every reader (the chat's line editor, hidden
// answers, list prompts, yes/no questions), and keys read one at a time from the controlling
// terminal for prompts that move a cursor over a list.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/paste_marks.h"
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
  // No key: a stop came (SIGTERM or SIGHUP) or the terminal hung up. A reader of keys returns
  // it whatever its read returned, and its caller ends with a stopped outcome (never an answer).
  Stop,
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

// A paste whose end marker never comes (lost while nobody held the keys) must not swallow every
// later key, and a paste that only stalled must stay a paste: once a paste has brought nothing
// for this long, a key that pasted text cannot hold (Ctrl+C, Ctrl+D, Esc) coming alone ends it
// and counts as a key; anything else (a lone "y" or Enter too) is more of the paste. Every
// reader of keys keeps this rule through after_paste_stall().
inline constexpr int kPasteQuietMs = 1000;

enum class StalledPaste {
  GoesOn,     // more of the paste
  Ends,       // the paste is over; the bytes are a key typed after it
  TimeTells,  // a lone ESC: the Escape key (Ends) only when nothing follows in kEscapeWaitMs
};
// What `bytes` do to a paste that had brought nothing for kPasteQuietMs: they are the first
// bytes to come, with none right behind them (`complete`: none came within kEscapeWaitMs
// either).
StalledPaste after_paste_stall(std::string_view bytes, bool complete);

// A stalled paste that a key ended (Ends above) was cut, not finished: its rest may still come,
// to this reader or to whichever reads the keys next (the prompt after a question), and it is
// the paste's, never typed keys. Every reader drops it up to the paste's end marker. Should
// the marker never come, the same stall rule gives the rest up: a key pasted text cannot hold
// coming alone after kPasteQuietMs of nothing counts as a key, and cuts nothing again.
// A reader that stops while a paste's rest is still owed (one it cut, or one it was dropping)
// hands it on with owe_paste_rest(): when that rest last brought a byte; the next reader takes
// it with take_owed_paste_rest() before it reads. One record, as the keyboard is one.
// Whether a stalled paste that `verdict` ended was cut, so that its rest is owed: a paste, yes;
// the rest of one cut before (`rest_owed`), no: that rest is given up.
bool stall_cuts_paste(StalledPaste verdict, bool rest_owed);
void owe_paste_rest(std::chrono::steady_clock::time_point heard);
std::optional<std::chrono::steady_clock::time_point> take_owed_paste_rest();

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

  // Waits for the next key; an error on a read error. A stop (SIGTERM, SIGHUP, the terminal's
  // hang-up) is the Stop key, and an interrupt flag raised before (a Ctrl+C that came as a
  // signal) is the Interrupt key, whatever the read returned; neither flag is lowered here.
  base::Result<Key> next();
  // The same waiting at most `timeout_ms` (-1: without limit) for a key to begin: nothing
  // when none came.
  base::Result<std::optional<Key>> next_within(int timeout_ms);
  // Reads and drops everything the terminal already holds: keys typed before now (type-ahead
  // meant for something else) answer nothing. It is decoded, never flushed, so that a paste
  // under way is seen by its start marker and dropped whole (with drop_pastes(), its rest too,
  // however late it comes), never cut so that its tail reads as typed keys.
  void drop_typed_ahead();
  // From now on a bracketed paste is read and dropped whole, never returned as keys: a
  // question or a picker takes single keys, and pasted text ("y", a line break) is no answer.
  // The terminal's paste marks are held on for as long as the reader lives.
  void drop_pastes();
  // Writes to the terminal the keys come from; errors are ignored.
  void write(std::string_view text) const;
  // Rows and columns of the terminal (24 x 80 when unknown).
  int rows() const;
  int columns() const;

 private:
  TerminalKeyReader() = default;
  // The system's part of next(): appends to `pending_` what the terminal sends within
  // `timeout_ms` (-1: without limit), one byte at a time so that what follows the key that
  // ends a question stays for the next reader; false when nothing came (the time ran out, a
  // signal came, or the terminal hung up: `hung_up_`), an error on a read error.
  base::Result<bool> read_more(int timeout_ms);
  // The next whole key already in `pending_`, pastes dropped when asked; none when the bytes
  // held are part of a paste being dropped or the incomplete start of a key.
  std::optional<Key> next_held();
  // `key` is handed out: after the key that cut a paste, the paste's rest is owed.
  Key taken(Key key);
  // Inside a paste being dropped: waits at most `timeout_ms` (-1: without limit) for more of
  // it, and ends the paste by the kPasteQuietMs rule.
  base::Result<void> read_pasted(int timeout_ms);
  // After a stall, the bytes held from `first` on came first: whether they end the paste
  // (after_paste_stall), reading what follows them at once.
  base::Result<bool> stall_ends_paste(size_t first);
  // A paste's rest that an earlier reader left owed is dropped here (take_owed_paste_rest);
  // one still owed when this reader goes is handed on (owe_paste_rest).
  void take_owed_rest();
  void hand_on_owed_rest();
  std::unique_ptr<detail::SingleKeyTty> tty_;  // puts the mode back as it goes
  std::unique_ptr<PasteMarks> marks_;          // while pastes are dropped
  int fd_ = -1;
  std::string pending_;
  bool drop_pastes_ = false;
  bool in_paste_ = false;  // a paste being dropped: its end marker not yet read
  // The paste being dropped is the rest of one a key cut: a stall's key gives it up, cutting
  // nothing again.
  bool rest_owed_ = false;
  // A stall's key ended a paste: once that key is read, the paste's rest is owed.
  bool cut_ = false;
  bool hung_up_ = false;  // the terminal's input ended
  // When the paste being dropped last brought a byte.
  std::chrono::steady_clock::time_point paste_heard_{};
};

}  // namespace kavrin::platform
