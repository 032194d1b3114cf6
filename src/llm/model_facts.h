// What the program assumes about a model without asking the service: its context window,
// its price (yuan per million tokens) and a token estimate of texts and conversations.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "llm/message.h"

namespace kavrin::llm {

struct UsageCounts {
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  uint64_t cache_hit_tokens = 0;
  uint64_t cache_miss_tokens = 0;
};

uint64_t context_window_for_model(std::string_view model);
// Yuan.
double estimate_cost(const UsageCounts& usage, std::string_view model);
uint64_t estimate_text_tokens(std::string_view text);
uint64_t estimate_messages_tokens(const std::vector<Message>& messages);

}  // namespace kavrin::llm
