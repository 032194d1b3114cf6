#include "platform/tty_keys.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace kavrin::platform {

base::Result<void> read_terminal_keys(std::string_view prompt,
                                      const std::function<bool(unsigned char)>& done,
                                      StdStream shown_on) {
  const int out_fd = shown_on == StdStream::Out ? 1 : 2;
  if (::isatty(out_fd) != 1)
    return base::Error(out_fd == 1 ? "standard output is not a terminal"
                                   : "standard error is not a terminal");
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::Error("cannot open the terminal: " + os_error_text(errno));
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) {
    int err = errno;
    ::close(fd);
    return base::Error("cannot read the terminal mode: " + os_error_text(err));
  }
  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    int err = errno;
    ::close(fd);
    return base::Error("cannot set the terminal mode: " + os_error_text(err));
  }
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
  ::tcsetattr(fd, TCSANOW, &saved);
  ::close(fd);
  return result;
}

}  // namespace kavrin::platform
