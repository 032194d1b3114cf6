#include "platform/terminal_os.h"

#include <initializer_list>

#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

HANDLE std_handle(StdStream s) {
  return ::GetStdHandle(s == StdStream::In    ? STD_INPUT_HANDLE
                        : s == StdStream::Out ? STD_OUTPUT_HANDLE
                                              : STD_ERROR_HANDLE);
}

}  // namespace

bool is_terminal(StdStream s) {
  DWORD mode = 0;
  return ::GetConsoleMode(std_handle(s), &mode) != 0;
}

// A console reads escape sequences only with virtual-terminal processing on: it is turned on
// for the stream, and a console that refuses it gets none.
bool os_escapes_understood(StdStream s) {
  if (!is_terminal(s)) return false;
  if (s == StdStream::In) return true;
  HANDLE h = std_handle(s);
  DWORD mode = 0;
  ::GetConsoleMode(h, &mode);
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) !=
         0;
}

std::optional<int> os_window_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  for (StdStream s : {StdStream::Out, StdStream::Err})
    if (::GetConsoleScreenBufferInfo(std_handle(s), &info)) {
      int cols = info.srWindow.Right - info.srWindow.Left + 1;
      if (cols > 0) return cols;
    }
  return std::nullopt;
}

}  // namespace kavrin::platform
