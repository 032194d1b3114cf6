// Condensation by the model: the heuristic draft of the removed history is sent to the model
// service for a real summary, with a time limit; any failure falls back to the draft, so a
// compaction that has a draft always happens.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "context/compaction.h"
#include "context/conversation_context.h"
#include "net/cancel_token.h"

namespace kavrin::context {

// The texts that address the model service.
struct LlmSettings {
  std::string api_base;
  std::string model;
  std::string api_key;
};

inline constexpr std::chrono::milliseconds CONDENSATION_TIME_LIMIT{40'000};

struct CondenseOptions {
  // For the whole call, retries included.
  std::chrono::milliseconds time_limit = CONDENSATION_TIME_LIMIT;
  // The turn's interrupt: cancels the request, and then nothing is applied.
  std::optional<net::CancelToken> interrupt;
};

inline constexpr const char* CONDENSE_SYSTEM_PROMPT =
    "You compress coding-agent chat history for continuity. Keep: user goals, decisions, files "
    "touched, important tool outcomes, open questions. Drop raw file dumps and repetitive tool "
    "noise. Write a tight bullet summary (max ~600 words). Match the language of the draft "
    "(Chinese if the draft is mostly Chinese). Output only the summary — no preamble.";

// A watcher that cancels `token` once `flag` is raised (it looks every 50 ms), until it is
// destroyed: how a Ctrl+C flag becomes a condensation's interrupt. A null flag watches nothing.
std::jthread cancel_when_raised(net::CancelToken token,
                                std::shared_ptr<const std::atomic<bool>> flag);

// The model's trimmed summary of the draft, or the completion's error, or "condensation timed
// out" when the limit passes first. Logs nothing.
base::Result<std::string> condense_with_llm(const std::string& draft, const LlmSettings& settings,
                                            const CondenseOptions& options = {});

// Builds the draft, asks the model (when settings are given) and applies the summary, or the
// draft when the model fails; when the interrupt cancelled the request, applies nothing.
// Without a draft only repairs the list. How many messages the applied summary stands for (0:
// nothing was applied). Blocks the calling thread for at most the time limit.
size_t compact_context_now(ConversationContext& context, const std::optional<LlmSettings>& settings,
                           const CompactionParams& params, const CondenseOptions& options = {});

}  // namespace kavrin::context
