/*
 * Checks the UTF-8 helpers, the terminal text helpers and SHA-256. It covers lossy decoding and
 * validation, trimming by Unicode white space, counting and cutting by scalar value, and
 * lower-casing. It also covers the functions that strip control characters or make them visible
 * for a terminal, a single line or a file.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/terminal_text.h"

using namespace kavrin::base;

TEST(Utf8, LossyDecodeReplacesMaximalSubparts) {
  // The three bytes of a cut-short four-byte sequence form one maximal subpart and so become one
  // replacement. Each byte that can start nothing valid gets its own, as does each byte of an
  // encoded surrogate.
  EXPECT_EQ(lossy_utf8("a\xF0\x9F\x98z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(lossy_utf8("\xff\xfe"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_TRUE(is_valid_utf8("\xE4\xB8\xAD"));
  // An overlong two-byte form of a single byte is refused even though its bytes look well-formed.
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
}

// Long ASCII runs are checked in steps of eight bytes: a sequence at any offset is still seen.
TEST(Utf8, ValidityAtEveryOffsetOfAsciiRuns) {
  // n runs from 0 to 19 so that the sequence starts at every offset inside and around the
  // eight-byte steps, while the total length stays the same. The same text cut one byte short must
  // be invalid.
  for (size_t n = 0; n < 20; ++n) {
    for (std::string_view seq : {"\xE4\xB8\xAD", "\xF0\x9F\x99\x82", "\xC3\xA9"}) {
      std::string good = std::string(n, 'a') + std::string(seq) + std::string(19 - n, 'b');
      EXPECT_TRUE(is_valid_utf8(good)) << n;
      EXPECT_FALSE(is_valid_utf8(good.substr(0, n + seq.size() - 1))) << n;  // cut short
    }
    for (std::string_view bad : {"\xff", "\x80", "\xC0\x80", "\xED\xA0\x80"}) {
      std::string text = std::string(n, 'a') + std::string(bad) + std::string(19 - n, 'b');
      EXPECT_FALSE(is_valid_utf8(text)) << n;
    }
  }
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  // Ideographic space and NBSP count as white space at either end, so only "x" is left.
  EXPECT_EQ(trim("\xE3\x80\x80 x\t\xC2\xA0\n"), "x");  // ideographic space, NBSP
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");   // ZWSP is not White_Space
  EXPECT_TRUE(is_blank(" \n\xE2\x80\xA8"));
}

TEST(Utf8, CountsAndCutsByScalarValue) {
  std::string s =
      "a\xE4\xB8\xAD\xF0\x9F\x98\x80"
      "b";
  // The four scalar values are "a", one three-byte character, one four-byte character and "b".
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(take_chars(s, 2), "a\xE4\xB8\xAD");
  EXPECT_EQ(last_chars(s, 2),
            "\xF0\x9F\x98\x80"
            "b");
  // Byte 3 falls inside the three-byte character that starts at byte 1, so the floor moves back to
  // 1.
  EXPECT_EQ(floor_char_boundary(s, 3), 1u);
}

TEST(Utf8, FullAndAsciiLowerCaseDiffer) {
  EXPECT_EQ(to_lower("GIT LOG \xC3\x84"), "git log \xC3\xA4");
  // ascii_lower leaves non-ASCII bytes as they are, while to_lower maps them too.
  EXPECT_EQ(ascii_lower("GIT \xC3\x84"), "git \xC3\x84");
  // The full mapping turns one character into two, so the output is longer than the input.
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // dotted capital I: full mapping
}

TEST(TerminalText, StripsBidiControls) {
  // U+202E (right-to-left override) and U+2066..U+2069 (isolates) go; other marks stay.
  EXPECT_EQ(strip_bidi_controls("rm \xE2\x80\xAE"
                                "txt.exe\xE2\x80\xAC \xE2\x81\xA6x\xE2\x81\xA9"
                                " \xE2\x80\x8F"),
            "rm txt.exe x \xE2\x80\x8F");
  EXPECT_EQ(strip_bidi_controls("\xE2\x80\xA9\xE2\x80\xAA"), "\xE2\x80\xA9");
}

TEST(TerminalText, SanitiserRemovesBidiControlsInEveryForm) {
  const std::string text =
      "a\xE2\x80\xAE"
      "b\xE2\x81\xA6"
      "c\xE2\x80\x8F";
  // All three sanitisers drop the same bidi controls and keep the trailing mark.
  EXPECT_EQ(strip_terminal_controls(text), "abc\xE2\x80\x8F");
  EXPECT_EQ(strip_terminal_controls_one_line(text + "\n"), "abc\xE2\x80\x8F");
  EXPECT_EQ(strip_c0_controls(text), "abc\xE2\x80\x8F");
}

TEST(TerminalText, VisibleTextShowsEveryControl) {
  struct Case {
    std::string text;
    std::string line;
    std::string quoted;
  } cases[] = {
      {"a\tb\n\r", "a\tb\\n\\r", "\"a\\tb\\n\\r\""},
      {"\x1b[2J\x07\x7f\xC2\x9B", "\\u{1b}[2J\\u{7}\\u{7f}\\u{9b}",
       "\"\\u{1b}[2J\\u{7}\\u{7f}\\u{9b}\""},
      {"rm \xE2\x80\xAEtxt \xE2\x80\x8F\xE2\x80\xA8", "rm \\u{202e}txt \\u{200f}\\u{2028}",
       "\"rm \\u{202e}txt \\u{200f}\\u{2028}\""},
      {"say \"hi\" C:\\x", "say \"hi\" C:\\x", "\"say \\\"hi\\\" C:\\\\x\""},
      {"\xff中", "\xEF\xBF\xBD中", "\"\xEF\xBF\xBD中\""},
  };
  for (const auto& c : cases) {
    std::string line;
    // Line form escapes newline and CR but keeps tab and quotes. Quoted form also escapes tab,
    // quotes and backslash and adds the surrounding quotes.
    append_visible_text(line, c.text, VisibleForm::Line);
    EXPECT_EQ(line, c.line) << c.text;
    std::string quoted;
    append_visible_text(quoted, c.text, VisibleForm::Quoted);
    EXPECT_EQ(quoted, c.quoted) << c.text;
  }
}

TEST(TerminalText, LongQuotedTextKeepsHeadAndTail) {
  // When head plus tail cover the whole text it is quoted whole. In "ab\ncdefgh中", a head of 3 and
  // a tail of 2 keep "ab\n" and "h中", and the 5 characters c to g are counted as left out.
  EXPECT_EQ(quoted_head_and_tail("abcdef", 3, 3), "\"abcdef\"");
  EXPECT_EQ(quoted_head_and_tail("ab\ncdefgh中", 3, 2),
            "\"ab\\n\" ...(5 characters left out)... \"h中\"");
}

TEST(Sha256, PublishedVectors) {
  // The million-byte input runs through many blocks and not only the final padded one.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(TerminalText, StripsC0ExceptTabAndNewlineAndC1AndDel) {
  // Escape, bell, DEL, the C1 control and CR go, while tab and newline stay, and so does the
  // "[31m" text that followed the escape.
  EXPECT_EQ(strip_terminal_controls("a\x1b[31mb\tc\nd\x07\x7f\xC2\x9B"
                                    "e\r"),
            "a[31mb\tc\nde");
  EXPECT_EQ(strip_terminal_controls("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
}

TEST(TerminalText, OneLineAndFileVariants) {
  const std::string in =
      "a\x1b[31mb\tc\nd\x07\x7f\xC2\x9B"
      "e\r\xE4\xB8\xAD";
  // The one-line form also drops tab and newline, which joins "b", "c" and "d".
  EXPECT_EQ(strip_terminal_controls_one_line(in), "a[31mbcde\xE4\xB8\xAD");
  // A file keeps DEL and C1 (text a terminal shows as characters); C0 but tab and line feed go.
  EXPECT_EQ(strip_c0_controls(in),
            "a[31mb\tc\nd\x7f\xC2\x9B"
            "e\xE4\xB8\xAD");
}
