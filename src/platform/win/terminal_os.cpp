#include "platform/terminal_os.h"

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

std::optional<int> os_stream_columns(StdStream s) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (s == StdStream::In || !::GetConsoleScreenBufferInfo(std_handle(s), &info))
    return std::nullopt;
  int cols = info.srWindow.Right - info.srWindow.Left + 1;
  if (cols > 0) return cols;
  return std::nullopt;
}

// Styling needs the console to read escape sequences: virtual terminal processing is turned
// on for the stream, and a console that refuses it gets no styling.
bool os_styles_shown(StdStream s) {
  if (!is_terminal(s)) return false;
  if (s == StdStream::In) return true;
  HANDLE h = std_handle(s);
  DWORD mode = 0;
  ::GetConsoleMode(h, &mode);
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) !=
         0;
}

}  // namespace kavrin::platform
