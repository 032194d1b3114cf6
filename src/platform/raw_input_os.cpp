#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/fs.h"
#include "platform/paste_marks.h"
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

namespace {

// The mode the first holder found (the user's), kept where the Ctrl+Z handler can reach it.
struct termios g_user_mode {};
bool g_keys_held = false;
struct sigaction g_tstp_before {};

void write_all_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Ctrl+Z while the keys are held: the terminal goes back to the user (the mode found at the
// start, pastes unmarked) so the shell gets it as it was, the process stops, and on `fg` the
// mode in use then (held keys, the line editor's, a question's) and the marks come back.
// Only async-signal-safe calls.
void on_terminal_stop(int) {
  int saved_errno = errno;
  struct termios in_use {};
  bool known = ::tcgetattr(0, &in_use) == 0;
  std::optional<StdStream> marks = paste_marks_shown_on();
  int marks_fd = marks == StdStream::Out ? 1 : 2;
  if (marks) write_all_fd(marks_fd, kPasteMarksOff);
  ::tcsetattr(0, TCSADRAIN, &g_user_mode);
  struct sigaction stop {
  }, ours{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  // Blocked while this handler runs: it stops the process once unblocked, and returns on SIGCONT.
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  ::sigprocmask(SIG_BLOCK, &tstp, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
  if (known) ::tcsetattr(0, TCSADRAIN, &in_use);
  if (marks) write_all_fd(marks_fd, kPasteMarksOn);
  errno = saved_errno;
}

}  // namespace

void HeldKeys::take() {
  if (::isatty(0) != 1) return;
  struct termios found {};
  if (::tcgetattr(0, &found) != 0) return;
  // Byte by byte rather than by lines (the kernel's line buffer cuts a line past 4095 bytes),
  // nothing echoed, carriage returns and flow-control bytes kept as they came; ISIG stays.
  struct termios held = found;
  held.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  held.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
  held.c_cc[VMIN] = 1;
  held.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSADRAIN, &held) != 0) return;
  g_user_mode = found;
  g_keys_held = true;
  // Where Ctrl+Z is ignored (no job control), it stays ignored.
  ::sigaction(SIGTSTP, nullptr, &g_tstp_before);
  if (g_tstp_before.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = on_terminal_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &sa, nullptr);
}

void HeldKeys::give_back() {
  if (!g_keys_held) return;
  ::sigaction(SIGTSTP, &g_tstp_before, nullptr);
  ::tcsetattr(0, TCSADRAIN, &g_user_mode);
  g_keys_held = false;
}

bool take_window_resized() {
  return g_resized.exchange(false);
}

}  // namespace kavrin::platform
