// Command output in GBK or UTF-16 becomes UTF-8: ICU on Linux, the system's code page 936 on
// Windows (this suite also runs under wine); both give the same text.
#include "platform/text_decode.h"

#include <gtest/gtest.h>

namespace kavrin::platform {
namespace {

TEST(TextDecode, GbkMalformedBytesBecomeReplacementAndTheNextByteStays) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  for (const Case& c : {
           Case{"\xD6\xD0\xCE\xC4\r\n", "\xE4\xB8\xAD\xE6\x96\x87\r\n"},  // 中文
           // A lead byte before a line feed: U+FFFD, and the line feed is kept.
           Case{"caf\xE9\nnext line", "caf\xEF\xBF\xBD\nnext line"},
           Case{"a\xE9", "a\xEF\xBF\xBD"},  // a lead byte at the end
           Case{"\xD6\xD0\xE9 x", "\xE4\xB8\xAD\xEF\xBF\xBD x"},
           Case{"\x80", "\xE2\x82\xAC"},  // the euro sign of code page 936
       }) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_text(TextEncoding::Gbk, c.bytes), c.text);
  }
}

}  // namespace
}  // namespace kavrin::platform
