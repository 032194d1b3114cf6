/*
 * Puts the process's console into single-key mode for a TerminalKeyReader and feeds it raw bytes
 * with a timeout. open checks that the chosen output stream and standard input are both consoles,
 * then holds the key mode in a SingleKeyTty for the reader's life. read_more appends bytes to
 * pending_, and rows and columns measure the visible window of standard error's screen buffer.
 */
#include "platform/key_reader.h"
#include "platform/win/console_input.h"

namespace kavrin::platform {

namespace detail {
// The console's key mode, held for the reader's life.
class SingleKeyTty {
 public:
  explicit SingleKeyTty(HANDLE in) : keys(in) {}
  win::ConsoleKeys keys;
};
}  // namespace detail

namespace {

HANDLE console_in() {
  return ::GetStdHandle(STD_INPUT_HANDLE);
}

}  // namespace

base::Result<TerminalKeyReader> TerminalKeyReader::open(StdStream shown_on) {
  bool out = shown_on == StdStream::Out;
  if (!win::is_console(::GetStdHandle(out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE)))
    return base::Error(out ? "standard output is not a terminal"
                           : "standard error is not a terminal");
  if (!win::is_console(console_in())) return base::Error("standard input is not a terminal");
  TerminalKeyReader r;
  r.tty_ = std::make_unique<detail::SingleKeyTty>(console_in());
  // The ConsoleKeys constructor sets the mode and ok() tells whether that took, so the system
  // error is read straight after.
  if (!r.tty_->keys.ok())
    return base::Error("cannot set the terminal mode: " + win::error_text(::GetLastError()));
  r.take_owed_rest();
  return r;
}

TerminalKeyReader::TerminalKeyReader(TerminalKeyReader&& o) noexcept = default;

// The console the keys come from is the process's own; its screen is the active buffer.
void TerminalKeyReader::write(std::string_view text) const {
  win::Handle screen(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  if (!screen) return;
  DWORD err = 0;
  (void)win::write_std_handle(screen.get(), text, err);
}
TerminalKeyReader::~TerminalKeyReader() {
  hand_on_owed_rest();
}

base::Result<bool> TerminalKeyReader::read_more(int timeout_ms) {
  InputRead r = win::read_console_bytes(console_in(), pending_, timeout_ms);
  // A timeout is neither an error nor an end: it returns false with hung_up_ left unset. An end
  // returns false too, but marks the reader hung up.
  if (r == InputRead::Timeout) return false;
  if (r == InputRead::Failed)
    return base::Error("cannot read the terminal: " + win::error_text(::GetLastError()));
  // The console's input ended: nobody can type any more.
  if (r == InputRead::End) hung_up_ = true;
  return r == InputRead::Bytes;
}

int TerminalKeyReader::rows() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Bottom - info.srWindow.Top + 1;
  return 24;
}

int TerminalKeyReader::columns() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

}  // namespace kavrin::platform
