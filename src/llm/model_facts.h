// What the program assumes about a model without asking the service: its context window,
// its price (yuan per million tokens) and a token estimate of texts and conversations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "config/model_params.h"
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
// One message's share of estimate_messages_tokens.
uint64_t estimate_message_tokens(const Message& message);

// The answer a request asking for `max_tokens` may get: the sampling file's value when it sets
// one.
uint64_t answer_tokens(const std::optional<config::ModelParams>& sampling, uint64_t max_tokens);
// What a request may send so that the answer it asks for still fits the window: the window less
// that answer (an eighth of the window when none is set, 0), yet never less than half of it.
uint64_t request_budget(uint64_t window, uint64_t answer_tokens);

}  // namespace kavrin::llm
