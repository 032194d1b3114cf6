/*
 * Checks two text helpers: strip_ansi_escapes, which removes terminal escape sequences from a
 * string, and display_width, which counts the terminal columns a string fills. The width cases
 * include coloured and title sequences, so display_width is expected to give them no columns.
 */
#include "render/text_width.h"

#include <gtest/gtest.h>

namespace kavrin::render {
namespace {

// Partial sequences are dropped to the end of the input: a trailing ESC, an unfinished CSI, an OSC
// with no terminator. An ESC not starting a sequence takes one character with it: "\x1b(B" keeps
// "B", and ESC before "é" drops both bytes of "é".
TEST(TextWidth, StripAnsiEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[1mok\x1b[0m", "ok"},
      {"a\x1b]0;title\x07"
       "b",
       "ab"},
      {"a\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\b", "alinkb"},
      {"\x1b(B", "B"},
      {"end\x1b", "end"},
      {"cut\x1b[12;3", "cut"},
      {"osc\x1b]never ends", "osc"},
      {"\x1b"
       "é rest",
       " rest"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi_escapes(c.in), c.out) << c.in;
}

// Combining marks, ZWJ families, flag pairs, skin tones and keycaps each count as one wide cluster
// of 2 columns; a zero-width space adds none; the CR LF between x and y adds one, and a tab counts
// 1.
TEST(TextWidth, DisplayWidth) {
  struct Case {
    std::string text;
    size_t width;
  } cases[] = {
      {"", 0},
      {"hello", 5},
      {"中文", 4},
      {"a\u0301", 1},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},  // family joined by ZWJ
      {"\U0001F1E8\U0001F1F3", 2},                        // flag
      {"\U0001F44D\U0001F3FD", 2},                        // skin tone
      {"1\uFE0F\u20E3", 2},                               // keycap
      {"\u2764\uFE0F", 2},                                // emoji presentation selector
      {"\U0001F600", 2},
      {"ｈｉ", 4},  // fullwidth forms
      {"한국", 4},
      {"\u1100\u1161\u11A8", 2},  // conjoining jamo
      {"a\u200Bb", 2},            // zero-width space
      {"x\r\ny", 3},
      {"\t", 1},
      {"\x1b[31m中文\x1b[0m", 4},
      {"\x1b]0;t\x07", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
  EXPECT_EQ(display_width("\x1b[1;36m✳ model\x1b[90m"), display_width("✳ model"));
}

// The byte 0xFF is not valid UTF-8 and counts as one replacement character of width 1, so "a", it
// and "b" give 3.
TEST(TextWidth, InvalidUtf8CountsReplacementCharacters) {
  EXPECT_EQ(display_width(std::string("a\xff"
                                      "b")),
            3u);
}

}  // namespace
}  // namespace kavrin::render
