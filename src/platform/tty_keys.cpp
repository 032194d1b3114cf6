#include "platform/tty_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/tty_mode.h"

namespace kavrin::platform {

base::Result<bool> read_terminal_keys(std::string_view prompt,
                                      const std::function<bool(unsigned char)>& done,
                                      StdStream shown_on,
                                      const std::function<bool()>& still_wanted) {
  const int out_fd = shown_on == StdStream::Out ? 1 : 2;
  if (::isatty(out_fd) != 1)
    return base::Error(out_fd == 1 ? "standard output is not a terminal"
                                   : "standard error is not a terminal");
  auto tty = detail::SingleKeyTty::open();
  if (!tty.ok()) return std::move(tty).error();
  const int fd = tty->fd();
  // Keys typed before the question is shown (type-ahead meant for something else) never
  // answer it.
  ::tcflush(fd, TCIFLUSH);
  for (size_t off = 0; off < prompt.size();) {
    ssize_t n = ::write(out_fd, prompt.data() + off, prompt.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  while (true) {
    if (still_wanted) {
      if (!still_wanted()) return false;
      struct pollfd p {
        fd, POLLIN, 0
      };
      int ready = ::poll(&p, 1, 200);
      if (ready == 0) continue;
      if (ready < 0) {
        if (errno == EINTR && !termination_requested()) continue;
        return base::Error("cannot read the terminal: " + os_error_text(errno));
      }
    }
    unsigned char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR && !termination_requested()) continue;
    if (n < 0) return base::Error("cannot read the terminal: " + os_error_text(errno));
    if (n == 0) return base::Error("end of terminal input");
    if (done(c)) return true;
  }
}

}  // namespace kavrin::platform
