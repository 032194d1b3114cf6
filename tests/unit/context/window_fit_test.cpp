/*
 * Tests the helpers that make a conversation fit a model's window. cut_tool_result_text shortens
 * one tool result to a token budget, keeping its head, its tail, a marker note and, for JSON, its
 * object shape. cut_newest_tool_results cuts only the newest batch of tool results, down to the
 * room the window leaves, or to a floor share when one is given. cut_older_messages shortens older
 * texts but keeps every message, the current task and the newest batch whole. Each cutting helper
 * returns false when nothing needed cutting.
 */
#include "context/window_fit.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "context/message_content.h"
#include "llm/model_facts.h"

namespace kavrin::context {
namespace {

using llm::Message;

// The cuts are found by searching for this text, so it must match the note the code under test
// inserts word for word.
constexpr const char* kNote = "bytes cut here: the tool result did not fit the room left";

TEST(CutToolResultText, KeepsHeadTailAndShapeWithinTheBudget) {
  struct Case {
    std::string text;
    uint64_t budget;
    bool json;
  } cases[] = {
      // Each NUL is six characters once in JSON: the budget counts the JSON text.
      {base::dump_json(
           base::Json{{"success", true}, {"output", "HEAD" + std::string(100000, '\0') + "TAIL"}}),
       20000, true},
      {"HEAD" + std::string(100000, 'y') + "TAIL", 5000, false},
      {"HEAD" + std::string(30000, 'y') + "文" + "TAIL", 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    std::string cut = cut_tool_result_text(c.text, c.budget);
    // With the next line, the cut must land between 90% and 100% of the budget: within it, yet not
    // wasting most of the room.
    EXPECT_LE(llm::estimate_text_tokens(cut), c.budget);
    EXPECT_GT(llm::estimate_text_tokens(cut), c.budget * 9 / 10);
    EXPECT_NE(cut.find(kNote), std::string::npos);
    std::string body = cut;
    // For JSON input the result must still parse with its other fields intact; only the "output"
    // string is cut, and HEAD and TAIL are checked inside it.
    if (c.json) {
      auto j = base::Json::parse(cut, nullptr, false);
      ASSERT_TRUE(j.is_object());
      EXPECT_EQ(j["success"], true);
      body = j["output"].get<std::string>();
    }
    EXPECT_TRUE(body.starts_with("HEAD"));
    EXPECT_TRUE(body.ends_with("TAIL"));
  }
  // Text already under the budget comes back unchanged, with no note.
  EXPECT_EQ(cut_tool_result_text("small", 10), "small");
}

TEST(CutNewestToolResults, OnlyTheNewestBatchIsCutToTheRoomLeft) {
  const std::string big(40000, 'x');  // 10,000 tokens
  std::vector<Message> m{Message::system("sys"), Message::user("task")};
  m.push_back(Message::assistant_with_calls("", {{"a", "function", {"run_command", "{}"}}}));
  m.push_back(Message::tool("a", big));
  m.push_back(Message::assistant_with_calls(
      "", {{"b", "function", {"run_command", "{}"}}, {"c", "function", {"run_command", "{}"}}}));
  m.push_back(Message::tool("b", "short"));
  m.push_back(Message::tool("c", big));
  // Fits: nothing changes.
  auto same = m;
  // Three 10,000-token texts do not all fit in 15,000, but the whole list fits in 30,000; the 0 is
  // the floor.
  EXPECT_FALSE(cut_newest_tool_results(same, 30000, 0));
  // The older result stays whole; the large newest one takes what is left.
  auto cut = m;
  // Only index 6, the large result of the newest batch, is cut. The older result at 3 and the
  // small "short" at 5 stay whole.
  EXPECT_TRUE(cut_newest_tool_results(cut, 15000, 0));
  EXPECT_LE(llm::estimate_messages_tokens(cut), 15000u);
  EXPECT_EQ(message_text(cut[3].content), big);
  EXPECT_EQ(message_text(cut[5].content), "short");
  EXPECT_NE(message_text(cut[6].content).find(kNote), std::string::npos);
  // A floor keeps the batch a share even past the window: the caller makes room elsewhere.
  auto floored = m;
  // The older 10,000-token result leaves almost nothing of 11,000, yet the 4000 floor still gives
  // index 6 up to 4000 tokens, so the total goes over the window.
  EXPECT_TRUE(cut_newest_tool_results(floored, 11000, 4000));
  EXPECT_GT(llm::estimate_messages_tokens(floored), 11000u);
  EXPECT_LE(llm::estimate_text_tokens(message_text(floored[6].content)), 4000u);
}

TEST(CutOlderMessages, OlderTextsShareTheRoomAndTheTaskAndNewestBatchStayWhole) {
  const std::string big(4000, 'x');  // 1,000 tokens
  std::vector<Message> m{Message::system("sys"), Message::user(std::string(5000, 's'))};
  for (int i = 0; i < 6; ++i) {
    m.push_back(Message::user(big));
    m.push_back(Message::assistant(i == 0 ? "short answer" : big));
  }
  m.push_back(Message::user(big));  // the task in hand
  m.push_back(Message::assistant_with_calls("", {{"c", "function", {"run_command", "{}"}}}));
  m.push_back(Message::tool("c", big));
  const uint64_t before = llm::estimate_messages_tokens(m);
  auto same = m;
  // The list's own estimate as the limit means it already fits, so nothing changes.
  EXPECT_FALSE(cut_older_messages(same, before));
  auto cut = m;
  // Roughly 14,000 tokens must come down to 6000.
  ASSERT_TRUE(cut_older_messages(cut, 6000));
  EXPECT_LE(llm::estimate_messages_tokens(cut), 6000u);
  // Messages are shortened, never removed, so roles keep their order and pairs stay together.
  ASSERT_EQ(cut.size(), m.size());  // nothing goes, every question keeps its answer
  for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(cut[i].role, m[i].role) << i;
  // Per the test name, older texts share the room; this already-short answer is expected to stay
  // whole.
  EXPECT_EQ(message_text(cut[3].content), "short answer");
  EXPECT_EQ(message_text(cut[14].content), big);
  EXPECT_EQ(message_text(cut[16].content), big);
  // An older long user message keeps its first and last characters, with the note between them.
  const std::string_view older = message_text(cut[4].content);
  EXPECT_NE(older.find("this message did not fit the room left"), std::string::npos);
  EXPECT_TRUE(older.starts_with("xxx"));
  EXPECT_TRUE(older.ends_with("xxx"));
}

}  // namespace
}  // namespace kavrin::context
