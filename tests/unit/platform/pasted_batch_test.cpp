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

// A line break with keys behind it in one batch is a paste; a line break that ends its batch
// is Enter, whatever came before it; the terminal's own markers are kept as they are, and
// nothing inside its paste is marked again.
TEST(PasteBatches, ALineBreakWithKeysBehindItInOneBatchIsPasted) {
  struct Case {
    std::vector<std::string> batches;
    std::string readers_get;
  } cases[] = {
      {{"first line\r!echo ran> f.txt\rlast line"},
       kStart + "first line\r!echo ran> f.txt\rlast line" + kEnd},
      {{"y\ryes\r"}, kStart + "y\ryes\r" + kEnd},
      {{"a\nb"}, kStart + "a\nb" + kEnd},
      {{"\r\r"}, kStart + "\r\r" + kEnd},
      // Typed keys, one batch each, and a line that ends its batch: Enter.
      {{"h", "i", "\r"}, "hi\r"},
      {{"hello\r"}, "hello\r"},
      {{"hello\r\n"}, "hello\r\n"},
      {{"no break at all"}, "no break at all"},
      {{"\x1b[A", "\r"}, "\x1b[A\r"},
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
