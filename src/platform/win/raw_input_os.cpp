#include "platform/raw_input.h"
#include "platform/win/console_input.h"

namespace kavrin::platform {

struct RawInput::Saved {
  win::ConsoleKeys keys{::GetStdHandle(STD_INPUT_HANDLE)};
};

base::Result<RawInput> RawInput::open() {
  if (!win::is_console(::GetStdHandle(STD_INPUT_HANDLE)))
    return base::Error("standard input is not a terminal");
  RawInput input;
  input.saved_ = new Saved;
  input.raw_ = input.saved_->keys.ok();
  if (!input.raw_)
    return base::Error("cannot set the terminal mode: " + win::error_text(::GetLastError()));
  return input;
}

void RawInput::put_back(Saved& saved) {
  saved.keys.restore();
}

bool RawInput::make_raw(Saved& saved) {
  saved.keys.apply();
  return saved.keys.ok();
}

void RawInput::forget(Saved* saved) {
  delete saved;
}

InputRead RawInput::read(std::string& out, int timeout_ms) {
  return win::read_console_bytes(::GetStdHandle(STD_INPUT_HANDLE), out, timeout_ms);
}

namespace {

HANDLE g_held_in = nullptr;
DWORD g_held_found_mode = 0;

}  // namespace

// The console keeps its processed input (Ctrl+C still works) and its key events whole whatever
// the line mode; only the echo goes. The keys typed meanwhile are read as they come (a person's
// one by one, a paste in one batch) and wait for the next reader, as a terminal's do in its
// buffer.
void HeldKeys::take() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!win::is_console(in) || !::GetConsoleMode(in, &mode)) return;
  if (!::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) return;
  g_held_in = in;
  g_held_found_mode = mode;
  win::hold_console_keys(in);
}

void HeldKeys::give_back() {
  if (!g_held_in) return;
  win::release_console_keys();
  ::SetConsoleMode(g_held_in, g_held_found_mode);
  g_held_in = nullptr;
}

bool take_window_resized() {
  return win::take_console_resized();
}

}  // namespace kavrin::platform
