/*
 * Checks two list rules on small hand-built message lists. Clearing old tool results keeps the
 * newest `keep` results and overwrites older ones with a placeholder. Repairing a tool-call list
 * leaves each call's results right after it, one per call, in call order.
 */
#include <gtest/gtest.h>

#include "agent/context_services.h"

namespace kavrin::agent {
namespace {

using llm::Message;

// Only the id matters in these cases; the name and arguments are fixed.
llm::ToolCall tc(std::string id) {
  return llm::ToolCall{std::move(id), "function", {"t", "{}"}};
}

TEST(PlainConversation, ClearsAllButTheNewestToolResults) {
  PlainConversation c({Message::system("s"), Message::tool("a", "1"), Message::user("u"),
                       Message::tool("b", "2"), Message::tool("c", "3")});
  // With keep 3 there is no older result, so false. keep 0 also clears nothing and returns false.
  EXPECT_FALSE(c.clear_old_tool_results(3));
  EXPECT_FALSE(c.clear_old_tool_results(0));
  // keep 2 overwrites the oldest result's content but keeps its call id; the newer two stay.
  EXPECT_TRUE(c.clear_old_tool_results(2));
  EXPECT_EQ(c.messages()[1].content, llm::Content(kClearedToolResultText));
  EXPECT_EQ(c.messages()[1].tool_call_id, std::string("a"));
  EXPECT_EQ(c.messages()[3].content, llm::Content("2"));
  EXPECT_FALSE(c.clear_old_tool_results(2));  // already the placeholder
}

TEST(RepairToolCallList, Cases) {
  struct Case {
    std::string name;
    std::vector<Message> in, want;
  };
  std::vector<Case> cases = {
      {"missing result gets a stub",
       {Message::system("s"), Message::assistant_with_calls("", {tc("a"), tc("b")}),
        Message::tool("a", "ra")},
       {Message::system("s"), Message::assistant_with_calls("", {tc("a"), tc("b")}),
        Message::tool("a", "ra"), Message::tool("b", kMissingToolResultText)}},
      {"stray and unmatched results are dropped, results follow call order",
       {Message::tool("x", "stray"), Message::assistant_with_calls("", {tc("a"), tc("b")}),
        Message::tool("b", "rb"), Message::tool("z", "rz"), Message::tool("a", "ra")},
       {Message::assistant_with_calls("", {tc("a"), tc("b")}), Message::tool("a", "ra"),
        Message::tool("b", "rb")}},
      {"assistant runs are merged",
       {Message::user("u"), Message::assistant("one"),
        Message::assistant_with_calls("two", {tc("a")}), Message::tool("a", "ra")},
       {Message::user("u"), Message::assistant_with_calls("one\ntwo", {tc("a")}),
        Message::tool("a", "ra")}},
      {"a call id twice gets one result and one stub",
       {Message::assistant_with_calls("", {tc("a"), tc("a")}), Message::tool("a", "ra")},
       {Message::assistant_with_calls("", {tc("a"), tc("a")}), Message::tool("a", "ra"),
        Message::tool("a", kMissingToolResultText)}},
  };
  // Each list is repaired in place and compared whole to the expected list.
  for (auto& c : cases) {
    repair_tool_call_list(c.in);
    EXPECT_EQ(c.in, c.want) << c.name;
  }
}

}  // namespace
}  // namespace kavrin::agent
