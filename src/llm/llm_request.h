// The argument records of one model request, streamed or not.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "llm/message.h"
#include "llm/stream_event.h"
#include "net/cancel_token.h"

namespace kavrin::llm {

// A reply that sends no byte for this long ends with the timeout text (not retried).
inline constexpr std::chrono::milliseconds STREAM_IDLE_TIMEOUT{300000};

// Time limits and waits of one model request. The product keeps these defaults.
struct LlmTiming {
  std::chrono::milliseconds connect_timeout{15000};
  // Per attempt of the non-streaming completion.
  std::chrono::milliseconds completion_attempt_timeout{45000};
  // The wait after failed attempt n (0-based) is (n + 1) units when no Retry-After is given.
  std::chrono::milliseconds retry_unit{1000};
  // A Retry-After wait is capped here, so a service cannot stall us without bound.
  std::chrono::milliseconds retry_after_cap{60000};
  // No byte for this long, before the headers (retried) or within the body (not retried).
  std::chrono::milliseconds stream_idle_timeout{STREAM_IDLE_TIMEOUT};
  // When set, called with each wait instead of sleeping (tests record the waits).
  std::function<void(std::chrono::milliseconds)> sleeper;
};

struct LlmRequest {
  std::string base_url;  // as configured, maybe with trailing "/"
  std::string model;     // as configured (aliases are resolved when sending)
  std::string api_key;
  std::vector<Message> messages;  // system prompt first
  // Tools in Chat Completions form (see tools_to_api_json); absent: no "tools" member.
  std::optional<std::vector<base::Json>> tools;
  uint64_t max_tokens = 4096;
  LlmEventSender events;  // every event of the call goes here; closed when the call returns
  // Set by the caller (Ctrl+C): the transfer stops within 100 ms.
  net::CancelToken cancel;
  LlmTiming timing;
};

// The fields of LlmRequest other than `events`, for the non-streaming completion.
struct CompletionRequest {
  std::string base_url;
  std::string model;
  std::string api_key;
  std::vector<Message> messages;
  std::optional<std::vector<base::Json>> tools;
  uint64_t max_tokens = 1024;
  net::CancelToken cancel;
  LlmTiming timing;
};

}  // namespace kavrin::llm
