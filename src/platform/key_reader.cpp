#include "platform/key_reader.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/tty_mode.h"

namespace kavrin::platform {

namespace {

// How long the bytes after an ESC may take to arrive before the ESC counts as a key.
constexpr int kEscapeWaitMs = 50;

Key key(KeyCode code) {
  return Key{code, 0};
}

}  // namespace

std::optional<DecodedKey> decode_key(std::string_view b, bool complete) {
  if (b.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(b[0]);
  switch (c) {
    case '\r':
    case '\n':
      return DecodedKey{key(KeyCode::Enter), 1};
    case 0x03:
      return DecodedKey{key(KeyCode::Interrupt), 1};
    case 0x04:
      return DecodedKey{key(KeyCode::EndOfInput), 1};
    case 0x10:  // Ctrl+P
      return DecodedKey{key(KeyCode::Up), 1};
    case 0x0e:  // Ctrl+N
      return DecodedKey{key(KeyCode::Down), 1};
    default:
      break;
  }
  if (c == 0x1b) {
    if (b.size() == 1) {
      if (!complete) return std::nullopt;
      return DecodedKey{key(KeyCode::Escape), 1};
    }
    if (b[1] != '[' && b[1] != 'O') return DecodedKey{key(KeyCode::Escape), 1};
    // CSI or SS3: parameters, then one final byte in 0x40..0x7e.
    size_t i = 2;
    while (i < b.size() && (static_cast<unsigned char>(b[i]) < 0x40 ||
                            static_cast<unsigned char>(b[i]) > 0x7e))
      ++i;
    if (i >= b.size()) {
      if (!complete) return std::nullopt;
      return DecodedKey{key(KeyCode::Other), b.size()};
    }
    std::string_view params = b.substr(2, i - 2);
    char final = b[i];
    KeyCode code = KeyCode::Other;
    switch (final) {
      case 'A':
        code = KeyCode::Up;
        break;
      case 'B':
        code = KeyCode::Down;
        break;
      case 'H':
        code = KeyCode::Home;
        break;
      case 'F':
        code = KeyCode::End;
        break;
      case '~':
        if (params == "5") code = KeyCode::PageUp;
        if (params == "6") code = KeyCode::PageDown;
        if (params == "1" || params == "7") code = KeyCode::Home;
        if (params == "4" || params == "8") code = KeyCode::End;
        break;
      default:
        break;
    }
    return DecodedKey{key(code), i + 1};
  }
  if (c < 0x80) {
    if (c < 0x20 || c == 0x7f) return DecodedKey{key(KeyCode::Other), 1};
    return DecodedKey{Key{KeyCode::Char, c}, 1};
  }
  size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  if (b.size() < len && !complete) return std::nullopt;
  size_t i = 0;
  char32_t cp = base::next_code_point(b.substr(0, std::min(len, b.size())), i);
  return DecodedKey{Key{KeyCode::Char, cp}, std::max<size_t>(i, 1)};
}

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
  return r;
}

TerminalKeyReader::TerminalKeyReader(TerminalKeyReader&& o) noexcept = default;
TerminalKeyReader::~TerminalKeyReader() = default;

base::Result<Key> TerminalKeyReader::next() {
  std::string& buf = pending_;
  while (true) {
    if (auto k = decode_key(buf, false)) {
      buf.erase(0, k->used);
      return k->key;
    }
    // An incomplete sequence waits briefly for its rest; a fresh read waits without limit.
    struct pollfd p {
      fd_, POLLIN, 0
    };
    int timeout = buf.empty() ? -1 : kEscapeWaitMs;
    int ready = ::poll(&p, 1, timeout);
    if (ready < 0) {
      if (termination_requested()) return base::Error("terminated");
      if (errno == EINTR) continue;
      return base::Error("cannot read the terminal: " + os_error_text(errno));
    }
    if (ready == 0) {
      auto k = decode_key(buf, true);
      buf.erase(0, k->used);
      return k->key;
    }
    char chunk[64];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error("cannot read the terminal: " + os_error_text(errno));
    if (n == 0) return base::Error("end of terminal input");
    buf.append(chunk, static_cast<size_t>(n));
  }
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
