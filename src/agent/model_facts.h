// The model facts as the agent's callers name them; the figures are the LLM client's.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "llm/model_facts.h"

namespace kavrin::agent {

// Token counts of one reply or run; estimate_cost hands them to the LLM client in this field
// order.
struct UsageRecord {
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  uint64_t cache_hit_tokens = 0;
  uint64_t cache_miss_tokens = 0;
};

inline uint64_t context_window_for_model(std::string_view model) {
  return llm::context_window_for_model(model);
}
inline double estimate_cost(std::string_view model, const UsageRecord& u) {
  // The braced list fills llm::UsageCounts by position, so it relies on that type listing prompt,
  // completion, cache hit and cache miss in this same order.
  return llm::estimate_cost(llm::UsageCounts{u.prompt_tokens, u.completion_tokens,
                                             u.cache_hit_tokens, u.cache_miss_tokens},
                            model);
}
inline uint64_t estimate_text_tokens(std::string_view text) {
  return llm::estimate_text_tokens(text);
}
inline uint64_t estimate_messages_tokens(const std::vector<llm::Message>& messages) {
  return llm::estimate_messages_tokens(messages);
}

}  // namespace kavrin::agent
