#include <gtest/gtest.h>

#include <string>

#include "platform/key_reader.h"

namespace kavrin::platform {
namespace {

// The keys of `bytes` as the decoder gives them with nothing more to come after, each as its
// code number (and its character for text); "…" when the rest waits for more bytes.
std::string keys_of(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    auto k = decode_key(bytes, false);
    if (!k) return out + "…";
    if (!out.empty()) out += ' ';
    out += k->key.code == KeyCode::Char ? "U+" + std::to_string(k->key.ch)
                                        : std::to_string(static_cast<int>(k->key.code));
    bytes.remove_prefix(k->used);
  }
  return out;
}

std::string code(KeyCode c) {
  return std::to_string(static_cast<int>(c));
}

// A lead byte followed by a byte that cannot continue its character is invalid at once: the
// byte after it (Enter, Ctrl+C) is a key of its own, at once and once.
TEST(KeyDecode, ALeadByteBeforeAByteThatCannotContinueItIsInvalidAtOnce) {
  const std::string bad = "U+" + std::to_string(0xFFFD);
  struct Case {
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"\xe9\r", bad + " " + code(KeyCode::Enter)},
      {"\xe9\x03", bad + " " + code(KeyCode::Interrupt)},
      {"\xc3x", bad + " U+" + std::to_string('x')},
      {"\xe0\x80", bad + " " + bad},  // E0 80 begins only an overlong form
      {"\xe9", "…"},
      {"\xe6\x97", "…"},
      {"\xf0\x9f\x98", "…"},
      {"\xe6\x97\xa5", "U+" + std::to_string(0x65e5)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keys_of(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

// Only a lone ESC (and ESC O) ends its wait by time; the head of a CSI sequence and of a
// character wait for their rest, which is then one key.
TEST(KeyDecode, OnlyALoneEscapeEndsByTime) {
  EXPECT_TRUE(ends_by_time("\x1b"));
  EXPECT_TRUE(ends_by_time("\x1bO"));
  for (std::string_view head : {"\x1b[", "\x1b[2", "\x1b[20", "\x1b[200", "\x1b[1;5", "\xe6"}) {
    EXPECT_FALSE(decode_key(head, false)) << testing::PrintToString(std::string(head));
    EXPECT_FALSE(ends_by_time(head)) << testing::PrintToString(std::string(head));
  }
  EXPECT_EQ(keys_of("\x1b[200~"), code(KeyCode::PasteStart));
  EXPECT_EQ(keys_of("\x1b[201~"), code(KeyCode::PasteEnd));
  EXPECT_EQ(keys_of("\x1b[D"), code(KeyCode::Left));
}

}  // namespace
}  // namespace kavrin::platform
