// The model facts the loop reads: context window, token estimates and cost. Kept here until
// the LLM client offers them; the figures are the client's own.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "llm/message.h"

namespace kavrin::agent {

struct UsageRecord {
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  uint64_t cache_hit_tokens = 0;
  uint64_t cache_miss_tokens = 0;
};

uint64_t context_window_for_model(std::string_view model);
double estimate_cost(std::string_view model, const UsageRecord& usage);
uint64_t estimate_text_tokens(std::string_view text);
uint64_t estimate_messages_tokens(const std::vector<llm::Message>& messages);

}  // namespace kavrin::agent
