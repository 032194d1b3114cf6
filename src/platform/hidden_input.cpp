#include "platform/hidden_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace kavrin::platform {

namespace {

void write_err(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Restores the saved mode however the read ends.
class RawModeGuard {
 public:
  explicit RawModeGuard(const termios& saved) : saved_(saved) {}
  ~RawModeGuard() { ::tcsetattr(0, TCSANOW, &saved_); }

 private:
  termios saved_;
};

}  // namespace

base::Result<std::string> read_hidden_line(std::string_view prompt) {
  return read_terminal_line(prompt, false);
}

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
  std::string line;
  {
    RawModeGuard guard(saved);
    write_err(prompt);
    while (true) {
      char c = 0;
      ssize_t n = ::read(0, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        write_err("\n");
        return base::Error(os_error_text(err));
      }
      if (n == 0) {
        write_err("\n");
        return base::Error("input closed");
      }
      if (c == '\r' || c == '\n') break;
      if (c == 0x03) {
        write_err("\n");
        return base::Error("input cancelled");
      }
      if (c == 0x04) {
        if (line.empty()) {
          write_err("\n");
          return base::Error("input closed");
        }
        continue;
      }
      if (c == 0x7f || c == 0x08) {
        // Drop one whole UTF-8 character.
        bool dropped = !line.empty();
        while (!line.empty()) {
          unsigned char last = static_cast<unsigned char>(line.back());
          line.pop_back();
          if ((last & 0xC0) != 0x80) break;
        }
        if (echo && dropped) write_err("\b \b");
        continue;
      }
      if (c == 0x15) {
        if (echo && !line.empty()) write_err("\r\x1b[K" + std::string(prompt));
        line.clear();
        continue;
      }
      // Other control bytes are not part of an answer.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') continue;
      line += c;
      if (echo) write_err(std::string_view(&c, 1));
    }
  }
  write_err("\n");
  return line;
}

}  // namespace kavrin::platform
