/*
 * Advances the compaction epoch without wrapping past the maximum, and builds a fresh conversation
 * whose message list starts with the system prompt.
 */
#include "context/conversation_context.h"

#include <limits>

namespace kavrin::context {

void ConversationContext::advance_epoch() {
  if (epoch != std::numeric_limits<uint32_t>::max()) ++epoch;
}

ConversationContext new_conversation_context(std::string system_prompt) {
  ConversationContext ctx;
  ctx.messages.push_back(llm::Message::system(std::move(system_prompt)));
  return ctx;
}

}  // namespace kavrin::context
