/*
 * Checks tool_call_blocks_intact against a fixed table of message lists, then against many random
 * lists. For each random list it reports intact, the test also runs repair_tool_call_blocks on a
 * copy and requires the copy to come back equal and still in the same storage. So the check and
 * the repair must agree: a list the check passes is one the repair never touches.
 */
#include <gtest/gtest.h>

#include <random>

#include "context/compaction.h"

namespace kavrin::context {
namespace {

using llm::Message;

// Only the id varies between calls; the function name "t" and the empty JSON arguments are fixed,
// so the cases differ by ids and order alone.
llm::ToolCall tc(std::string id) {
  return llm::ToolCall{std::move(id), "function", {"t", "{}"}};
}

TEST(ToolCallBlocks, Cases) {
  struct Case {
    std::vector<Message> list;
    bool intact;
  };
  // Per the table, a list is intact only when every call gets exactly one reply, in call order,
  // before the next message. Missing, reordered, repeated or stray replies, duplicate call ids and
  // two plain assistant messages in a row all make it not intact.
  std::vector<Case> cases = {
      {{Message::system("s"), Message::user("u"), Message::assistant("a")}, true},
      {{Message::user("u"), Message::assistant_with_calls("", {tc("a"), tc("b")}),
        Message::tool("a", "1"), Message::tool("b", "2"), Message::assistant("x")},
       true},
      {{Message::assistant_with_calls("", {tc("a"), tc("b")}), Message::tool("b", "2"),
        Message::tool("a", "1")},
       false},
      {{Message::assistant_with_calls("", {tc("a")})}, false},
      {{Message::assistant_with_calls("", {tc("a")}), Message::tool("a", "1"),
        Message::tool("a", "1")},
       false},
      {{Message::assistant("x"), Message::assistant("y")}, false},
      {{Message::user("u"), Message::tool("a", "1")}, false},
      {{Message::assistant_with_calls("", {tc("a"), tc("a")}), Message::tool("a", "1"),
        Message::tool("a", "1")},
       false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(tool_call_blocks_intact(cases[i].list), cases[i].intact) << i;
  }
}

// Whenever the test says intact, the repair indeed changes nothing.
TEST(ToolCallBlocks, IntactListsSurviveTheRepairUnchanged) {
  // The fixed seed makes every round repeatable, so the round number printed on failure reproduces
  // it.
  std::mt19937 rng(7);
  size_t intact_seen = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<Message> list = {Message::system("s")};
    int n = static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) {
      switch (rng() % 4) {
        case 0:
          list.push_back(Message::user("u"));
          break;
        case 1:
          list.push_back(Message::assistant("a"));
          break;
        case 2: {
          std::vector<llm::ToolCall> calls;
          int c = 1 + static_cast<int>(rng() % 3);
          // Ids come from only three letters, so one batch often repeats an id, which the check
          // must reject.
          for (int j = 0; j < c; ++j) calls.push_back(tc(std::string(1, 'a' + rng() % 3)));
          list.push_back(Message::assistant_with_calls("", calls));
          // About half the batches are left unanswered, and case 3 adds stray replies, so many
          // lists fail and are skipped.
          if (rng() % 2) {  // answered in order, as the loop writes it
            for (const auto& call : calls) list.push_back(Message::tool(call.id, "r"));
          }
          break;
        }
        default:
          list.push_back(Message::tool(std::string(1, 'a' + rng() % 3), "r"));
      }
    }
    if (!tool_call_blocks_intact(list)) continue;
    ++intact_seen;
    auto repaired = list;
    // Taken before the repair, so the later check can tell whether the vector was reallocated.
    const Message* storage = repaired.data();
    repair_tool_call_blocks(repaired);
    ASSERT_EQ(repaired, list) << round;
    // Left where it is: a long resumed history is not moved into fresh memory.
    ASSERT_EQ(repaired.data(), storage) << round;
  }
  // Guards the generator itself: if fewer than 3000 of the 20000 lists come out intact, the repair
  // is barely exercised.
  EXPECT_GT(intact_seen, 3000u);
}

}  // namespace
}  // namespace kavrin::context
