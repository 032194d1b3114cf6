// The key decoder shared by the terminal readers of both platforms (the Windows console's key
// events are turned into the same bytes first).
#include <algorithm>

#include "base/utf8.h"
#include "platform/key_reader.h"

namespace kavrin::platform {

namespace {

Key plain_key(KeyCode code) {
  return Key{code, 0};
}

}  // namespace

std::optional<DecodedKey> decode_key(std::string_view b, bool complete) {
  if (b.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(b[0]);
  switch (c) {
    case '\r':
    case '\n':
      return DecodedKey{plain_key(KeyCode::Enter), 1};
    case 0x03:
      return DecodedKey{plain_key(KeyCode::Interrupt), 1};
    case 0x04:
      return DecodedKey{plain_key(KeyCode::EndOfInput), 1};
    case 0x10:  // Ctrl+P
      return DecodedKey{plain_key(KeyCode::Up), 1};
    case 0x0e:  // Ctrl+N
      return DecodedKey{plain_key(KeyCode::Down), 1};
    default:
      break;
  }
  if (c == 0x1b) {
    if (b.size() == 1) {
      if (!complete) return std::nullopt;
      return DecodedKey{plain_key(KeyCode::Escape), 1};
    }
    if (b[1] != '[' && b[1] != 'O') return DecodedKey{plain_key(KeyCode::Escape), 1};
    // CSI or SS3: parameters, then one final byte in 0x40..0x7e.
    size_t i = 2;
    while (i < b.size() &&
           (static_cast<unsigned char>(b[i]) < 0x40 || static_cast<unsigned char>(b[i]) > 0x7e))
      ++i;
    if (i >= b.size()) {
      if (!complete) return std::nullopt;
      return DecodedKey{plain_key(KeyCode::Other), b.size()};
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
    return DecodedKey{plain_key(code), i + 1};
  }
  if (c < 0x80) {
    if (c < 0x20 || c == 0x7f) return DecodedKey{plain_key(KeyCode::Other), 1};
    return DecodedKey{Key{KeyCode::Char, c}, 1};
  }
  size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  if (b.size() < len && !complete) return std::nullopt;
  size_t i = 0;
  char32_t cp = base::next_code_point(b.substr(0, std::min(len, b.size())), i);
  return DecodedKey{Key{KeyCode::Char, cp}, std::max<size_t>(i, 1)};
}

}  // namespace kavrin::platform
