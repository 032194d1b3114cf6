#include "base/utf8.h"

#include <gtest/gtest.h>

#include "base/terminal_text.h"

using namespace kavrin::base;

TEST(Utf8, LossyDecodeReplacesMaximalSubparts) {
  EXPECT_EQ(lossy_utf8("a\xF0\x9F\x98z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(lossy_utf8("\xff\xfe"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_TRUE(is_valid_utf8("\xE4\xB8\xAD"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\xE3\x80\x80 x\t\xC2\xA0\n"), "x");  // ideographic space, NBSP
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");   // ZWSP is not White_Space
  EXPECT_TRUE(is_blank(" \n\xE2\x80\xA8"));
}

TEST(Utf8, CountsAndCutsByScalarValue) {
  std::string s =
      "a\xE4\xB8\xAD\xF0\x9F\x98\x80"
      "b";
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(take_chars(s, 2), "a\xE4\xB8\xAD");
  EXPECT_EQ(last_chars(s, 2),
            "\xF0\x9F\x98\x80"
            "b");
  EXPECT_EQ(floor_char_boundary(s, 3), 1u);
}

TEST(Utf8, FullAndAsciiLowerCaseDiffer) {
  EXPECT_EQ(to_lower("GIT LOG \xC3\x84"), "git log \xC3\xA4");
  EXPECT_EQ(ascii_lower("GIT \xC3\x84"), "git \xC3\x84");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // dotted capital I: full mapping
}

TEST(TerminalText, StripsC0ExceptTabAndNewlineAndC1AndDel) {
  EXPECT_EQ(strip_terminal_controls("a\x1b[31mb\tc\nd\x07\x7f\xC2\x9B"
                                    "e\r"),
            "a[31mb\tc\nde");
  EXPECT_EQ(strip_terminal_controls("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
}
