// Non-streaming completion: one whole answer text, for context condensation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "llm/llm_request.h"

namespace kavrin::llm {

// A summary is a few KiB; a body past this is refused, not read on.
inline constexpr size_t kCompletionBodyLimit = 4u << 20;
// What of a body an error text quotes.
inline constexpr size_t kQuotedBodyLimit = 2000;

// The trimmed, non-empty answer text, or an error (the retry texts, the invalid-JSON text
// with the first 2,000 bytes of the body, "completion response body exceeds
// 4194304 bytes", or "empty
// completion content"). Sends no events, logs nothing.
base::Result<std::string> complete_text(CompletionRequest request);

// The body's first kQuotedBodyLimit bytes (cut at a character boundary, "…" after a cut).
std::string quoted_body(std::string_view body);

}  // namespace kavrin::llm
