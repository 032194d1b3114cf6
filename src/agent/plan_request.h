// Asking the model for a plan: one request without tools, its answer read whole and parsed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "agent/model_request.h"
#include "events/plan.h"
#include "llm/message.h"

namespace kavrin::agent {

inline constexpr uint64_t kPlanAnswerTokens = 2048;

struct PlanRequestOptions {
  StreamFunction stream;  // none: llm::stream_llm_request
  // Ctrl+C: stops reading (the request is cancelled) and parses what arrived.
  std::shared_ptr<const std::atomic<bool>> interrupt;
};

// The task text the hint is chosen by: the last user message's text (its first text part),
// or the empty text.
std::string last_user_task_text(const std::vector<llm::Message>& messages);

// Sends the conversation plus the plan request message, reads the answer to its end and gives
// the parsed, truncated plan. Never fails: a failed request ("plan generation LLM error" is
// logged) gives a plan with fewer or no steps. The conversation is not changed.
events::Plan generate_plan(const std::string& api_base, const std::string& model,
                           const std::string& api_key, const std::vector<llm::Message>& messages,
                           const PlanRequestOptions& options = {});

}  // namespace kavrin::agent
