#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/fs.h"
#include "platform/raw_input.h"

namespace kavrin::platform {

namespace {

std::atomic<bool> g_resized{false};

void on_winch(int) {
  g_resized.store(true);
}

void install_winch_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
  });
}

}  // namespace

struct RawInput::Saved {
  struct termios mode {};
};

base::Result<RawInput> RawInput::open() {
  if (::isatty(0) != 1) return base::Error("standard input is not a terminal");
  RawInput input;
  input.saved_ = new Saved;
  if (::tcgetattr(0, &input.saved_->mode) != 0)
    return base::Error("cannot read the terminal mode: " + os_error_text(errno));
  install_winch_handler();
  input.resume();
  if (!input.raw_) return base::Error("cannot set the terminal mode: " + os_error_text(errno));
  return input;
}

void RawInput::put_back(Saved& saved) {
  ::tcsetattr(0, TCSADRAIN, &saved.mode);
}

bool RawInput::make_raw(Saved& saved) {
  struct termios raw = saved.mode;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return ::tcsetattr(0, TCSADRAIN, &raw) == 0;
}

void RawInput::forget(Saved* saved) {
  delete saved;
}

InputRead RawInput::read(std::string& out, int timeout_ms) {
  struct pollfd p {
    0, POLLIN, 0
  };
  int r = ::poll(&p, 1, timeout_ms);
  if (r == 0) return InputRead::Timeout;
  if (r < 0) return errno == EINTR ? InputRead::Timeout : InputRead::Failed;
  char buf[4096];
  ssize_t n = ::read(0, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? InputRead::Timeout : InputRead::Failed;
  if (n == 0) return InputRead::End;
  out.append(buf, static_cast<size_t>(n));
  return InputRead::Bytes;
}

struct HeldKeys::Saved {
  struct termios mode {};
};

HeldKeys::HeldKeys() {
  if (::isatty(0) != 1) return;
  auto* saved = new Saved;
  if (::tcgetattr(0, &saved->mode) != 0) {
    delete saved;
    return;
  }
  // Byte by byte rather than by lines (the kernel's line buffer cuts a line past 4095 bytes),
  // nothing echoed, carriage returns and flow-control bytes kept as they came; ISIG stays.
  struct termios held = saved->mode;
  held.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  held.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
  held.c_cc[VMIN] = 1;
  held.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSADRAIN, &held) != 0) {
    delete saved;
    return;
  }
  saved_ = saved;
}

HeldKeys::~HeldKeys() {
  if (!saved_) return;
  ::tcsetattr(0, TCSADRAIN, &saved_->mode);
  delete saved_;
}

bool take_window_resized() {
  return g_resized.exchange(false);
}

}  // namespace kavrin::platform
