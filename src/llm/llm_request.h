// The argument records of one model request, streamed or not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "llm/message.h"
#include "llm/stream_event.h"
#include "net/cancel_token.h"

namespace kavrin::llm {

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
};

}  // namespace kavrin::llm
