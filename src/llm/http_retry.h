// Sending to the model service: one POST with the bearer key, up to three attempts for rate
// limits, server errors and network failures, and the user texts for every failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "llm/llm_request.h"
#include "llm/stream_event.h"
#include "net/http.h"

namespace kavrin::llm {

// The user text for a failed HTTP status: template by status plus the first 60 characters of
// the trimmed body.
std::string http_error_message(uint16_t status, std::string_view body);
// The user text for a transport failure.
std::string network_error_message(const net::NetError& error);
// The text of a streamed reply that stopped coming after it began: no data for `idle_limit`.
std::string stream_stalled_message(std::chrono::milliseconds idle_limit);

// "Retry-After" as whole seconds: visible ASCII, trimmed, optional "+", digits, no overflow.
std::optional<uint64_t> parse_retry_after(std::string_view value);

struct PostOptions {
  // Whole-attempt limit (connect to body read); none for streamed replies.
  std::optional<std::chrono::milliseconds> timeout;
  // No byte for this long (before the headers or in the body) is a timeout.
  std::optional<std::chrono::milliseconds> idle_timeout;
  const LlmEventSender* events = nullptr;  // failure texts go here as Error
  net::CancelToken cancel;
  LlmTiming timing;
};

// The response of the first attempt with a 2xx status (headers in, body unread), or the
// failure whose message is the user text (already sent as Error when events were given).
// A cancel ends it with "request cancelled" and no event.
base::Result<std::unique_ptr<net::HttpResponse>> post_json_with_retry(const std::string& url,
                                                                      const std::string& api_key,
                                                                      const std::string& body,
                                                                      const PostOptions& options);

inline constexpr std::string_view REQUEST_CANCELLED_TEXT = "request cancelled";

}  // namespace kavrin::llm
