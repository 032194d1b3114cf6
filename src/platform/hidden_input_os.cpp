#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/answer_editor.h"
#include "platform/fs.h"
#include "platform/hidden_input.h"
#include "platform/process.h"
#include "platform/std_output.h"

namespace kavrin::platform {

namespace {

// Restores the saved mode however the read ends.
class RawModeGuard {
 public:
  explicit RawModeGuard(const termios& saved) : saved_(saved) {}
  ~RawModeGuard() { ::tcsetattr(0, TCSANOW, &saved_); }

 private:
  termios saved_;
};

}  // namespace

base::Result<std::string> read_terminal_line(std::string_view prompt, bool echo) {
  if (::isatty(0) != 1) return base::Error("standard input is not a terminal");
  termios saved{};
  if (::tcgetattr(0, &saved) != 0) return base::Error(os_error_text(errno));
  termios raw = saved;
  // No echo, byte-at-a-time, and Ctrl+C read as a byte so the mode is always restored. The mode
  // changes at once without discarding input: what was typed ahead is part of the answer.
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // The mode is set before the prompt shows: nothing typed in answer to it is ever echoed.
  if (::tcsetattr(0, TCSANOW, &raw) != 0) return base::Error(os_error_text(errno));
  RawModeGuard guard(saved);
  write_stderr(prompt);
  AnswerEditor editor(prompt, echo);
  while (true) {
    // A stop (SIGTERM, SIGHUP) or a Ctrl+C that came as a signal cancels the answer, whatever
    // the last read returned.
    if (termination_requested() || interrupt_requested()) {
      write_stderr("\n");
      return base::Error("input cancelled");
    }
    // A lone ESC is the Escape key once nothing followed it in time.
    if (editor.awaits_escape()) {
      struct pollfd p {
        0, POLLIN, 0
      };
      int ready = ::poll(&p, 1, kEscapeWaitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        if (auto answer = editor.type({}, true)) return std::move(*answer);
        continue;
      }
    }
    // One byte at a time: what follows the answer stays for the next reader.
    char c = 0;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      write_stderr("\n");
      return base::Error(n == 0 ? std::string("input closed") : os_error_text(err));
    }
    if (auto answer = editor.type(std::string_view(&c, 1), false)) return std::move(*answer);
  }
}

}  // namespace kavrin::platform
