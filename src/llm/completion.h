// Non-streaming completion: one whole answer text, for context condensation.
#pragma once

#include <string>

#include "base/error.h"
#include "llm/llm_request.h"

namespace kavrin::llm {

// The trimmed, non-empty answer text, or an error (the retry texts, the invalid-JSON text
// with the whole body, or "empty completion content"). Sends no events, logs nothing.
base::Result<std::string> complete_text(CompletionRequest request);

}  // namespace kavrin::llm
