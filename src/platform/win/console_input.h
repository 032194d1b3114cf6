// Internal to the Windows half: the console's keyboard as bytes. Key events read with
// ReadConsoleInputW become UTF-8 and the escape sequences a terminal sends for the arrow and
// paging keys, so the decoders and the line editor serve both platforms unchanged; a paste
// comes between the markers a terminal's bracketed paste has, the console's own or ours.
#pragma once

#include <string>

#include "platform/raw_input.h"
#include "platform/win/win_util.h"

namespace kavrin::platform::win {

// The console input handle in single keys (no line input, no echo, Ctrl+C as a key) for its
// lifetime; the mode found is put back by the destructor.
class ConsoleKeys {
 public:
  explicit ConsoleKeys(HANDLE in);
  ConsoleKeys(ConsoleKeys&& o) noexcept : in_(o.in_), saved_(o.saved_), set_(o.set_) {
    o.set_ = false;
  }
  ConsoleKeys(const ConsoleKeys&) = delete;
  ~ConsoleKeys() { restore(); }
  bool ok() const { return set_; }
  void restore();
  void apply();

 private:
  HANDLE in_;
  DWORD saved_ = 0;
  bool set_ = false;
};

// Appends the bytes of the key events available within `timeout_ms` (-1: without limit): the
// keys that came in one go, between paste markers when they were pasted (PasteBatches). Keys
// held while no reader had the console come first, as they were read.
InputRead read_console_bytes(HANDLE in, std::string& out, int timeout_ms);

// While held (HeldKeys), the keys typed when no reader has the console (no ConsoleKeys is set)
// are read as they come, batch by batch, so that keys typed one by one stay typed keys and a
// paste stays one paste; they wait for the next reader. Released, the keys stay queued.
void hold_console_keys(HANDLE in);
void release_console_keys();

// Whether a window-size event was read since the last call.
bool take_console_resized();

bool is_console(HANDLE h);
// Writes every byte: UTF-16 through WriteConsoleW to a console, the bytes as they are to
// anything else. False with the error code on a failure.
bool write_std_handle(HANDLE h, std::string_view text, DWORD& err);

}  // namespace kavrin::platform::win
