#include "platform/tty_keys.h"

#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/tty_mode.h"

namespace kavrin::platform {

base::Result<void> read_terminal_keys(std::string_view prompt,
                                      const std::function<bool(unsigned char)>& done,
                                      StdStream shown_on) {
  const int out_fd = shown_on == StdStream::Out ? 1 : 2;
  if (::isatty(out_fd) != 1)
    return base::Error(out_fd == 1 ? "standard output is not a terminal"
                                   : "standard error is not a terminal");
  auto tty = detail::SingleKeyTty::open();
  if (!tty.ok()) return std::move(tty).error();
  const int fd = tty->fd();
  base::Result<void> result = base::ok();
  for (size_t off = 0; off < prompt.size();) {
    ssize_t n = ::write(out_fd, prompt.data() + off, prompt.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  while (true) {
    unsigned char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = base::Error("cannot read the terminal: " + os_error_text(errno));
      break;
    }
    if (n == 0) {
      result = base::Error("end of terminal input");
      break;
    }
    if (done(c)) break;
  }
  return result;
}

}  // namespace kavrin::platform
