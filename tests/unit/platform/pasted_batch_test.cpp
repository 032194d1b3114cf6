#include "platform/pasted_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_reader.h"  // kPasteStart, kPasteEnd

namespace kavrin::platform {
namespace {

const std::string kStart(kPasteStart), kEnd(kPasteEnd);

// Batches of keys, each as read in one go, through one PasteBatches: what the readers get, the
// batches joined.
std::string marked(const std::vector<std::string>& batches) {
  PasteBatches pastes;
  std::string out;
  for (const auto& b : batches) {
    size_t from = out.size();
    out += b;
    pastes.mark(out, from);
  }
  return out;
}

// No one types several keys in one read: a batch of more than one key is a paste, one line
// with its line break as much as several lines; one key per batch is typed, an arrow's sequence
// and a composed character included, and so are the repeats of a key held down that text
// cannot hold. The terminal's own markers are kept as they are, and nothing inside its paste is
// marked again.
TEST(PasteBatches, SeveralKeysInOneBatchArePasted) {
  struct Case {
    std::vector<std::string> batches;
    std::string readers_get;
  } cases[] = {
      {{"first line\r!echo ran> f.txt\rlast line"},
       kStart + "first line\r!echo ran> f.txt\rlast line" + kEnd},
      {{"y\ryes\r"}, kStart + "y\ryes\r" + kEnd},
      {{"a\nb"}, kStart + "a\nb" + kEnd},
      {{"\r\r"}, kStart + "\r\r" + kEnd},
      // One line with its line break, and a word without one.
      {{"yes\r"}, kStart + "yes\r" + kEnd},
      {{"!echo ran> single.txt\r"}, kStart + "!echo ran> single.txt\r" + kEnd},
      {{"hello\r\n"}, kStart + "hello\r\n" + kEnd},
      {{"yarn test"}, kStart + "yarn test" + kEnd},
      {{"yy"}, kStart + "yy" + kEnd},
      {{"\t\t"}, kStart + "\t\t" + kEnd},
      {{"a\x7f"}, kStart + "a\x7f" + kEnd},
      // Typed keys, one batch each.
      {{"h", "i", "\r"}, "hi\r"},
      {{"y"}, "y"},
      {{"\r\n"}, "\r\n"},
      {{"\x1b[A", "\r"}, "\x1b[A\r"},
      {{"\x1b[1;5C"}, "\x1b[1;5C"},
      {{"\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80"}, "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
      // A key held down that text cannot hold: its repeats read together are typed.
      {{"\x7f\x7f\x7f"}, "\x7f\x7f\x7f"},
      {{"\x1b[B\x1b[B"}, "\x1b[B\x1b[B"},
      {{"\x03\x03"}, "\x03\x03"},
      {{"\x1b[B\x1b[A"}, kStart + "\x1b[B\x1b[A" + kEnd},
      // Each batch of a paste that came in several is marked on its own, and the typed Enter
      // after it is Enter.
      {{"one\rtwo", "\rthree", "\r"},
       kStart + "one\rtwo" + kEnd + kStart + "\rthree" + kEnd + "\r"},
      // The terminal marked its paste: its batches, and the batch that ends it, stay as they
      // came; a batch after its end is judged again.
      {{kStart + "one\rtwo\r" + kEnd}, kStart + "one\rtwo\r" + kEnd},
      {{kStart + "one\r", "two\rthree", "\r" + kEnd, "x\ry"},
       kStart + "one\r" + "two\rthree" + "\r" + kEnd + kStart + "x\ry" + kEnd},
  };
  for (const auto& c : cases)
    EXPECT_EQ(marked(c.batches), c.readers_get) << testing::PrintToString(c.batches);
}

}  // namespace
}  // namespace kavrin::platform
