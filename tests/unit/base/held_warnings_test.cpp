#include "base/held_warnings.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kavrin::base;

// Kept in order, each text once until taken; taking empties the hold.
TEST(HeldWarnings, KeepsInOrderOnceUntilTaken) {
  HeldWarnings held;
  held.keep("a");
  held.keep("b");
  held.keep("a");
  HeldWarnings::Taken first = held.take();
  EXPECT_EQ(first.texts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first.left_out, 0u);
  EXPECT_TRUE(held.take().texts.empty());
  held.keep("a");  // said again after a turn: said again
  EXPECT_EQ(held.take().texts, (std::vector<std::string>{"a"}));
}

// Bounded in bytes: a long text keeps its head, cut between characters; past the hold's size
// texts are only counted, and the count goes with the next take.
TEST(HeldWarnings, BoundedInBytes) {
  HeldWarnings held;
  std::string wide;
  while (wide.size() < HeldWarnings::kTextBytes + 10) wide += "中";
  held.keep(wide);
  HeldWarnings::Taken taken = held.take();
  ASSERT_EQ(taken.texts.size(), 1u);
  const std::string& kept = taken.texts[0];
  ASSERT_TRUE(kept.ends_with("…"));
  EXPECT_LE(kept.size(), HeldWarnings::kTextBytes + std::string("…").size());
  EXPECT_EQ(kept.substr(0, kept.size() - std::string("…").size()).size() % 3, 0u);

  size_t n = 0;
  for (; n < 1000; ++n) held.keep(std::to_string(n) + std::string(100, 'x'));
  taken = held.take();
  size_t bytes = 0;
  for (const auto& t : taken.texts) bytes += t.size();
  EXPECT_LE(bytes, HeldWarnings::kHeldBytes);
  EXPECT_EQ(taken.texts.size() + taken.left_out, n);
  EXPECT_GT(taken.left_out, 0u);
  EXPECT_EQ(held.take().left_out, 0u);
}

TEST(HeldWarnings, KeptFromManyThreads) {
  HeldWarnings held;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&held, t] {
        for (int i = 0; i < 50; ++i) held.keep(std::to_string(t) + ":" + std::to_string(i));
      });
  }
  EXPECT_EQ(held.take().texts.size(), 200u);
}
