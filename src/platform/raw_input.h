// The keyboard side of an interactive line editor: standard input switched to raw bytes
// (no echo, no line buffering, Ctrl+C and Ctrl+D arrive as bytes), reads with a time limit,
// the terminal's column count and the window-size-change notice. Standard output is written
// unbuffered by the caller through write_raw_stdout (std_output.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

enum class InputRead { Bytes, Timeout, End, Failed };

class RawInput {
 public:
  // Standard input must be a terminal; the mode is put back by the destructor.
  static base::Result<RawInput> open();
  RawInput(RawInput&& other) noexcept;
  RawInput& operator=(RawInput&&) = delete;
  RawInput(const RawInput&) = delete;
  ~RawInput();

  // Appends what is available (waiting at most `timeout_ms`, -1: without limit) to `out`.
  InputRead read(std::string& out, int timeout_ms);
  // Puts the saved mode back until resume() (for a question asked in between).
  void suspend();
  void resume();

 private:
  RawInput() = default;
  // The mode found when opened; the system's part puts it back, sets the raw mode (true when
  // it took) and frees it.
  struct Saved;
  static void put_back(Saved& saved);
  static bool make_raw(Saved& saved);
  static void forget(Saved* saved);
  Saved* saved_ = nullptr;
  bool raw_ = false;
};

// While alive, what is typed or pasted on the terminal behind standard input waits, whole and
// unshown, for the next reader: no echo in the middle of the output, no line buffer to cut a
// long line, the bytes as they came (a paste keeps its markers); the signal keys (Ctrl+C) still
// work. Holders nest: the first takes the terminal, the last puts the mode it found back.
// Nothing happens when standard input is no terminal. While held, Ctrl+Z (SIGTSTP) gives the
// terminal back as the user had it (pastes unmarked) before the process stops, and `fg`
// (SIGCONT) takes it again as it was, whichever reader had it then.
class HeldKeys {
 public:
  HeldKeys();
  ~HeldKeys();
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  // Runs `use` with the terminal as the user had it (keys not held, pastes unmarked), then
  // takes it again: for a program handed the terminal.
  static void lend(const std::function<void()>& use);

 private:
  // The system's part, called under the holders' lock: take() saves the mode found and holds
  // the keys; give_back() puts that mode back.
  static void take();
  static void give_back();
};

// Whether the window changed size since the last call (SIGWINCH seen).
bool take_window_resized();
// Reads one line from standard input without a terminal: the bytes up to a line feed (which is
// dropped with a carriage return before it). End: none at the end of input with nothing read.
base::Result<std::optional<std::string>> read_plain_line();

}  // namespace kavrin::platform
