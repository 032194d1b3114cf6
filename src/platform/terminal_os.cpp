#include "platform/terminal_os.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kavrin::platform {

namespace {

int stream_fd(StdStream s) {
  return s == StdStream::In ? 0 : s == StdStream::Out ? 1 : 2;
}

}  // namespace

bool is_terminal(StdStream s) {
  return ::isatty(stream_fd(s)) == 1;
}

std::optional<int> os_stream_columns(StdStream s) {
  struct winsize ws {};
  if (::ioctl(stream_fd(s), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return std::nullopt;
}

bool os_styles_shown(StdStream s) {
  return is_terminal(s);
}

}  // namespace kavrin::platform
