/*
 * Opens the controlling terminal, saves its mode and switches it to raw single-key reads. The
 * destructor puts the saved mode back and closes the descriptor, so the changed mode lasts as long
 * as its one owning object.
 */
#include "platform/tty_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace kavrin::platform::detail {

base::Result<SingleKeyTty> SingleKeyTty::open() {
  SingleKeyTty t;
  t.fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.fd_ < 0) return base::Error("cannot open the terminal: " + os_error_text(errno));
  if (::tcgetattr(t.fd_, &t.saved_) != 0) {
    int err = errno;
    ::close(t.fd_);
    t.fd_ = -1;
    return base::Error("cannot read the terminal mode: " + os_error_text(err));
  }
  struct termios raw = t.saved_;
  // With ISIG and IEXTEN off, Ctrl+C arrives as a key rather than a signal; clearing ICRNL keeps
  // Enter as CR, and clearing IXON lets Ctrl+S and Ctrl+Q through.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  // A read returns as soon as one byte is there, with no timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(t.fd_, TCSANOW, &raw) != 0) {
    int err = errno;
    ::close(t.fd_);
    t.fd_ = -1;
    return base::Error("cannot set the terminal mode: " + os_error_text(err));
  }
  return t;
}

SingleKeyTty::SingleKeyTty(SingleKeyTty&& other) noexcept : fd_(other.fd_), saved_(other.saved_) {
  // The moved-from object gets -1, so only one destructor restores the mode and closes the
  // descriptor.
  other.fd_ = -1;
}

SingleKeyTty::~SingleKeyTty() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  ::close(fd_);
}

}  // namespace kavrin::platform::detail
