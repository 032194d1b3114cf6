// The key decoder shared by every terminal reader of both platforms (the Windows console's key
// events are turned into the same bytes first).
#include <algorithm>

#include "base/utf8.h"
#include "platform/key_reader.h"

namespace kavrin::platform {

namespace {

// A sequence longer than this without its final byte is no key anyone typed.
constexpr size_t kLongestSequence = 32;

Key plain_key(KeyCode code) {
  return Key{code, 0};
}

// The key of a single byte below 0x20, or DEL.
Key control_key(unsigned char c) {
  switch (c) {
    case '\r':
    case '\n':
      return plain_key(KeyCode::Enter);
    case 0x03:
      return plain_key(KeyCode::Interrupt);
    case 0x04:
      return plain_key(KeyCode::EndOfInput);
    case 0x08:
    case 0x7f:
      return plain_key(KeyCode::Backspace);
    case '\t':
      return plain_key(KeyCode::Tab);
    case 0x10:  // Ctrl+P
      return plain_key(KeyCode::Up);
    case 0x0e:  // Ctrl+N
      return plain_key(KeyCode::Down);
    default:
      break;
  }
  char32_t letter = c >= 0x01 && c <= 0x1a ? char32_t(c + 0x60) : char32_t(c + 0x40);
  return Key{KeyCode::Control, letter};
}

// The key a CSI or SS3 sequence stands for, from its parameters and final byte.
KeyCode sequence_key(std::string_view params, char final) {
  bool ctrl = params == "1;5" || params == "5";
  switch (final) {
    case 'A':
      return KeyCode::Up;
    case 'B':
      return KeyCode::Down;
    case 'C':
      return ctrl ? KeyCode::WordRight : KeyCode::Right;
    case 'D':
      return ctrl ? KeyCode::WordLeft : KeyCode::Left;
    case 'H':
      return KeyCode::Home;
    case 'F':
      return KeyCode::End;
    case '~':
      if (params == "1" || params == "7") return KeyCode::Home;
      if (params == "4" || params == "8") return KeyCode::End;
      if (params == "3") return KeyCode::Delete;
      if (params == "5") return KeyCode::PageUp;
      if (params == "6") return KeyCode::PageDown;
      if (params == "200") return KeyCode::PasteStart;
      if (params == "201") return KeyCode::PasteEnd;
      return KeyCode::Other;
    default:
      return KeyCode::Other;
  }
}

std::optional<DecodedKey> decode_escape(std::string_view b, bool complete) {
  if (b.size() == 1) {
    if (!complete) return std::nullopt;
    return DecodedKey{plain_key(KeyCode::Escape), 1};
  }
  if (b[1] == 'b') return DecodedKey{plain_key(KeyCode::WordLeft), 2};
  if (b[1] == 'f') return DecodedKey{plain_key(KeyCode::WordRight), 2};
  if (b[1] != '[' && b[1] != 'O') return DecodedKey{plain_key(KeyCode::Escape), 1};
  // The Linux console's F1..F5: "ESC [ [" and one letter.
  if (b[1] == '[' && b.size() >= 3 && b[2] == '[') {
    if (b.size() < 4 && !complete) return std::nullopt;
    return DecodedKey{plain_key(KeyCode::Other), std::min<size_t>(b.size(), 4)};
  }
  // Parameter and intermediate bytes (0x20..0x3f), then one final byte (0x40..0x7e). Any
  // other byte ends a broken sequence before it.
  size_t i = 2;
  while (i < b.size() && i < kLongestSequence) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c >= 0x40 && c <= 0x7e) {
      return DecodedKey{plain_key(sequence_key(b.substr(2, i - 2), b[i])), i + 1};
    }
    if (c < 0x20 || c > 0x3f) return DecodedKey{plain_key(KeyCode::Other), i};
    ++i;
  }
  if (i < kLongestSequence && !complete) return std::nullopt;
  return DecodedKey{plain_key(KeyCode::Other), i};
}

}  // namespace

std::optional<DecodedKey> decode_key(std::string_view b, bool complete) {
  if (b.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(b[0]);
  if (c == 0x1b) return decode_escape(b, complete);
  if (c < 0x20 || c == 0x7f) return DecodedKey{control_key(c), 1};
  if (c < 0x80) return DecodedKey{Key{KeyCode::Char, c}, 1};
  size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  // Only a character still being completed waits: a lead byte before Enter (a Latin-1 "é") is
  // invalid at once and leaves the Enter a key.
  if (b.size() < len && !complete && base::is_char_head(b)) return std::nullopt;
  size_t i = 0;
  char32_t cp = base::next_code_point(b.substr(0, std::min(len, b.size())), i);
  size_t used = std::max<size_t>(i, 1);
  if (cp >= 0x80 && cp <= 0x9f) return DecodedKey{plain_key(KeyCode::Other), used};
  return DecodedKey{Key{KeyCode::Char, cp}, used};
}

bool ends_by_time(std::string_view held) {
  return held == "\x1b" || held == "\x1bO";
}

StalledPaste after_paste_stall(std::string_view bytes, bool complete) {
  auto k = decode_key(bytes, complete);
  if (!k) return ends_by_time(bytes) ? StalledPaste::TimeTells : StalledPaste::GoesOn;
  if (k->used != bytes.size()) return StalledPaste::GoesOn;
  switch (k->key.code) {
    case KeyCode::Interrupt:
    case KeyCode::EndOfInput:
    case KeyCode::Escape:
      return StalledPaste::Ends;
    default:
      return StalledPaste::GoesOn;
  }
}

}  // namespace kavrin::platform
