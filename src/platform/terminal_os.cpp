#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace kavrin::platform {

bool is_terminal(StdStream s) {
  int fd = s == StdStream::In ? 0 : s == StdStream::Out ? 1 : 2;
  return ::isatty(fd) == 1;
}

bool color_enabled(StdStream s) {
  const char* nc = std::getenv("NO_COLOR");
  if (nc && *nc) return false;
  return is_terminal(s);
}

int terminal_columns() {
  struct winsize ws {};
  for (int fd : {1, 2, 0})
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* c = std::getenv("COLUMNS")) {
    int v = std::atoi(c);
    if (v > 0) return v;
  }
  return 80;
}

}  // namespace kavrin::platform
