#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "platform/key_reader.h"
#include "platform/tty_mode.h"

namespace kavrin::platform {

base::Result<TerminalKeyReader> TerminalKeyReader::open(StdStream shown_on) {
  if (shown_on == StdStream::Err && ::isatty(2) != 1)
    return base::Error("standard error is not a terminal");
  if (shown_on == StdStream::Out && ::isatty(1) != 1)
    return base::Error("standard output is not a terminal");
  if (shown_on == StdStream::In && ::isatty(0) != 1)
    return base::Error("standard input is not a terminal");
  auto tty = detail::SingleKeyTty::open();
  if (!tty.ok()) return std::move(tty).error();
  TerminalKeyReader r;
  r.tty_ = std::make_unique<detail::SingleKeyTty>(std::move(tty).value());
  r.fd_ = r.tty_->fd();
  r.take_owed_rest();
  return r;
}

TerminalKeyReader::TerminalKeyReader(TerminalKeyReader&& o) noexcept = default;
TerminalKeyReader::~TerminalKeyReader() {
  hand_on_owed_rest();
}

base::Result<bool> TerminalKeyReader::read_more(int timeout_ms) {
  struct pollfd p {
    fd_, POLLIN, 0
  };
  int ready = ::poll(&p, 1, timeout_ms);
  // A signal: the caller looks at the stop and interrupt flags before it reads again.
  if (ready < 0 && errno == EINTR) return false;
  if (ready < 0) return base::Error("cannot read the terminal: " + os_error_text(errno));
  if (ready == 0) return false;
  // One byte at a time: what follows the key that ends a question stays in the terminal for
  // the next reader (the rest of a sequence is there at once, so the next poll returns).
  char chunk[1];
  ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  // The end of the terminal's input, or its hang-up (EIO): nobody can type any more.
  if (n == 0 || (n < 0 && errno == EIO)) {
    hung_up_ = true;
    return false;
  }
  if (n < 0) return base::Error("cannot read the terminal: " + os_error_text(errno));
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

void TerminalKeyReader::write(std::string_view text) const {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

int TerminalKeyReader::rows() const {
  struct winsize ws {};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 24;
}

int TerminalKeyReader::columns() const {
  struct winsize ws {};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace kavrin::platform
