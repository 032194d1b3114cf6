#include "platform/terminal.h"

#include <cstdlib>

#include "platform/env.h"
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

// Styling needs the console to read escape sequences: virtual terminal processing is turned
// on for the stream, and a console that refuses it gets no styling.
bool color_enabled(StdStream s) {
  if (auto nc = env_var("NO_COLOR"); nc && !nc->empty()) return false;
  if (!is_terminal(s)) return false;
  if (s == StdStream::In) return true;
  HANDLE h = std_handle(s);
  DWORD mode = 0;
  ::GetConsoleMode(h, &mode);
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) !=
         0;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  for (StdStream s : {StdStream::Out, StdStream::Err})
    if (::GetConsoleScreenBufferInfo(std_handle(s), &info)) {
      int cols = info.srWindow.Right - info.srWindow.Left + 1;
      if (cols > 0) return cols;
    }
  if (auto c = env_var("COLUMNS")) {
    int v = std::atoi(c->c_str());
    if (v > 0) return v;
  }
  return 80;
}

}  // namespace kavrin::platform
