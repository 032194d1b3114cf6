/*
 * Pins the model facts: the context window chosen from a model name, the estimated cost of a usage
 * record, and the rough token counts for text and for messages holding images or tool calls.
 */
#include "llm/model_facts.h"

#include <gtest/gtest.h>

namespace kavrin::llm {
namespace {

TEST(ModelFacts, ContextWindow) {
  std::vector<std::pair<std::string, uint64_t>> cases = {
      {"DeepSeek-V4-Flash", 64000},
      {"gpt-4o-mini", 128000},
      {"o3-mini", 128000},
      {"o1", 128000},
      {"gpt-4-turbo", 100000},
      {"claude-sonnet-4", 100000},
      {"gpt-5", 64000},
      {"qwen-32k", 32000},
      {"", 64000},
  };
  // The empty name gets 64000, as do gpt-5 and the DeepSeek name, while the name ending in 32k
  // gets 32000.
  for (const auto& [m, w] : cases) EXPECT_EQ(context_window_for_model(m), w) << m;
}

TEST(ModelFacts, Price) {
  struct Case {
    std::string model;
    UsageCounts u;
    double cost;
  };
  std::vector<Case> cases = {
      {"deepseek-v4-flash", {1000000, 1000000, 0, 0}, 2.5},
      {"deepseek-v4-flash", {5, 1000000, 600000, 400000}, 2.23},
      {"gpt-4o", {1000000, 1000000, 0, 0}, 7.2 + 21.6},
      {"o4-mini", {1000000, 0, 0, 0}, 9.0},
      {"gpt-5", {0, 1000000, 1000000, 0}, 72.0 + 0.9},
      {"qwen", {1000000, 1000000, 0, 0}, 14.0},
  };
  // Expected costs are written as sums of their parts, e.g. 7.2 + 21.6 for gpt-4o, and are
  // compared to within 1e-9.
  for (const auto& c : cases) EXPECT_NEAR(estimate_cost(c.u, c.model), c.cost, 1e-9) << c.model;
}

TEST(ModelFacts, TextTokens) {
  std::vector<std::pair<std::string, uint64_t>> cases = {
      {"", 0},
      {"   ", 1},
      {"abcd", 1},
      {"abcde", 2},
      {"a b c d e", 2},
      {"你好", 2},
      {"你好abc", 3},
      {"\u3000", 1},
      {"\uFF21\uFF22", 2},
      {"\uFFF0", 1},
      {"😀😀😀😀😀", 2},
      // Long runs: blocks of ASCII and a wide character between them.
      {std::string(130, 'a') + "你" + std::string(70, ' ') + std::string(64, 'b'), 50},
      {std::string(64, '\n') + std::string(63, '\v') + std::string(65, 'x'), 17},
  };
  // CJK characters count one each, so "你好" is 2 and "你好abc" is 3. ASCII, whitespace and emoji are
  // counted in groups: four letters make 1 and five emoji make 2. The long mixed runs check the
  // counting across block boundaries.
  for (const auto& [t, n] : cases) EXPECT_EQ(estimate_text_tokens(t), n) << t;
}

TEST(ModelFacts, MessageTokens) {
  auto image = [](std::string url) {
    return Message{
        Role::User, Content(std::vector<ContentPart>{ContentPart::image(std::move(url))}), {}, {}};
  };
  // An image part is counted from its URL. A data URL with 25,600 payload characters gives 185 and
  // one with a million gives 1109, so the estimate grows far slower than the length. An empty URL
  // or empty tool text gives 0.
  EXPECT_EQ(estimate_messages_tokens({image("data:image/png;base64," + std::string(25600, 'A'))}),
            185u);
  EXPECT_EQ(estimate_messages_tokens({image("data:x," + std::string(1000000, 'A'))}), 1109u);
  EXPECT_EQ(estimate_messages_tokens({image(std::string(300, 'h'))}), 86u);
  EXPECT_EQ(estimate_messages_tokens({image("")}), 0u);
  EXPECT_EQ(estimate_messages_tokens({Message::tool("x", "")}), 0u);
  EXPECT_EQ(estimate_messages_tokens({Message::assistant_with_calls(
                "", {ToolCall{"id", "function", {"read_file", "{}"}}})}),
            4u);
}

}  // namespace
}  // namespace kavrin::llm
