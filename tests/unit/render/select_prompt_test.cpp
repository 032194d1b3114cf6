// The single-selection prompt's pieces: keys decoded from terminal bytes, and the frame.
#include "render/select_prompt.h"

#include <gtest/gtest.h>

#include "platform/key_reader.h"

namespace kavrin::render {
namespace {

using platform::KeyCode;

TEST(SelectPrompt, KeysFromTerminalBytes) {
  struct Case {
    std::string bytes;
    bool complete;
    std::optional<KeyCode> code;
    size_t used;
  };
  const Case cases[] = {
      {"\x1b[A", false, KeyCode::Up, 3},
      {"\x1bOB", false, KeyCode::Down, 3},
      {"\x1b[5~", false, KeyCode::PageUp, 4},
      {"\x1b[1;5A", false, KeyCode::Up, 6},
      {"\x1b", false, std::nullopt, 0},
      {"\x1b", true, KeyCode::Escape, 1},
      {"\x1b[", false, std::nullopt, 0},
      {"\x1bq", false, KeyCode::Escape, 1},
      {"\r", false, KeyCode::Enter, 1},
      {"\x03", false, KeyCode::Interrupt, 1},
      {"q", false, KeyCode::Char, 1},
      {"\xe4\xb8", false, std::nullopt, 0},
      {"\xe4\xb8\xad", false, KeyCode::Char, 3},
      // Function keys are one key each, never text: SS3 F1, the Linux console's F1, F5,
      // Shift+F3, a C1 control.
      {"\x1bOPtoken", false, KeyCode::Other, 3},
      {"\x1bO", false, std::nullopt, 0},
      {"\x1b[[Ax", false, KeyCode::Other, 4},
      {"\x1b[15~", false, KeyCode::Other, 5},
      {"\x1b[1;2R", false, KeyCode::Other, 6},
      {"\xc2\x9b", false, KeyCode::Other, 2},
      {"\x1b[\x01", false, KeyCode::Other, 2},  // a broken sequence ends before the control
      // The line editor's keys.
      {"\x1b[C", false, KeyCode::Right, 3},
      {"\x1bOD", false, KeyCode::Left, 3},
      {"\x1b[1;5C", false, KeyCode::WordRight, 6},
      {"\x1b"
       "b",
       false, KeyCode::WordLeft, 2},
      {"\x1b[3~", false, KeyCode::Delete, 4},
      {"\x1b[200~", false, KeyCode::PasteStart, 6},
      {"\x7f", false, KeyCode::Backspace, 1},
      {"\t", false, KeyCode::Tab, 1},
      {"\x17", false, KeyCode::Control, 1},
  };
  for (const auto& c : cases) {
    auto k = platform::decode_key(c.bytes, c.complete);
    ASSERT_EQ(k.has_value(), c.code.has_value()) << c.bytes;
    if (!k) continue;
    EXPECT_EQ(k->key.code, *c.code) << c.bytes;
    EXPECT_EQ(k->used, c.used) << c.bytes;
  }
  EXPECT_EQ(platform::decode_key("\xe4\xb8\xad", false)->key.ch, U'中');
  EXPECT_EQ(platform::decode_key("\x17", false)->key.ch, U'w');
}

TEST(SelectPrompt, FrameScrollsAndCutsToTheWidth) {
  std::vector<std::string> items = {"one", "two\x1b[2J", "三四五六七八", "four", "five"};
  EXPECT_EQ(select_frame("Pick", items, 0, 10, 80),
            (std::vector<std::string>{"Pick", "> one", "  two[2J", "  三四五六七八", "  four",
                                      "  five"}));
  // Three rows: the cursor stays inside the window; width 9 leaves 6 columns per item.
  EXPECT_EQ(select_frame("Pick", items, 3, 3, 9),
            (std::vector<std::string>{"Pick", "  two[2J", "  三四五", "> four"}));
}

}  // namespace
}  // namespace kavrin::render
