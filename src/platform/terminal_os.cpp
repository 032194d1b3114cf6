/*
 * Answers terminal facts on POSIX from descriptors 0, 1 and 2: isatty for whether a stream is a
 * terminal, and the TIOCGWINSZ ioctl for the window width.
 */
#include "platform/terminal_os.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <initializer_list>

namespace kavrin::platform {

bool is_terminal(StdStream s) {
  int fd = s == StdStream::In ? 0 : s == StdStream::Out ? 1 : 2;
  return ::isatty(fd) == 1;
}

bool os_escapes_understood(StdStream s) {
  return is_terminal(s);
}

std::optional<int> os_window_columns() {
  struct winsize ws {};
  for (int fd : {1, 2, 0})
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return std::nullopt;
}

}  // namespace kavrin::platform
