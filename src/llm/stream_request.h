// One streamed request to the model service: picks the wire API, builds the body, posts it
// with retries and turns the server-sent events into LlmStreamEvents on request.events.
#pragma once

#include "base/error.h"
#include "llm/llm_request.h"

namespace kavrin::llm {

// Blocks until the reply ended; run it on a task of its own and read `request.events`.
// Success ends with Done as the last event; a failure (except a cancel) ends with Error,
// whose text is also the returned error's message. The channel closes when this returns.
// When the receiver is gone or request.cancel is set, the transfer stops early.
base::Result<void> stream_llm_request(LlmRequest request);

}  // namespace kavrin::llm
