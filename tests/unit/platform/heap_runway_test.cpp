#include "platform/heap_runway.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kavrin::platform {
namespace {

#ifndef _WIN32
uintptr_t heap_break() {
  return reinterpret_cast<uintptr_t>(sbrk(0));
}

// A load's allocations land in room made at once; the room the load leaves goes back to the
// system after the runway.
TEST(HeapRunway, RoomComesAtOnceAndGoesBackAfter) {
  constexpr size_t kRoom = size_t{64} << 20;
  std::vector<char*> texts;
  uintptr_t grown_to = 0;
  {
    HeapRunway runway(kRoom);
    ASSERT_TRUE(runway.grown());
    grown_to = heap_break();
    for (size_t made = 0; made < kRoom / 2; made += 8000) {
      texts.push_back(new char[8000]);
      texts.back()[0] = 'x';
    }
    EXPECT_EQ(heap_break(), grown_to) << "the load's allocations made the heap grow again";
  }
  for (char* t : texts) delete[] t;
  EXPECT_LT(heap_break(), grown_to) << "the unused room was never given back";
}

TEST(HeapRunway, SmallLoadsAndOtherThreadsAreLeftAlone) {
  EXPECT_FALSE(HeapRunway(HeapRunway::kMinBytes - 1).grown());
  bool grown = true;
  std::thread([&] { grown = HeapRunway(size_t{64} << 20).grown(); }).join();
  EXPECT_FALSE(grown);
}
#else
TEST(HeapRunway, ChangesNothingOnWindows) {
  EXPECT_FALSE(HeapRunway(size_t{64} << 20).grown());
}
#endif

}  // namespace
}  // namespace kavrin::platform
