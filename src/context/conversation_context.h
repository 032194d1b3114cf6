// The in-memory state of one conversation: the hot message list sent to the model (the system
// prompt first), the warm and cold archive of what compaction removed, and the compaction
// epoch that ties background summaries and saves to the history they were made from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "context/context_layers.h"
#include "llm/message.h"

namespace kavrin::context {

struct ConversationContext {
  std::vector<llm::Message> messages;  // index 0: the system message, never removed
  ContextLayers layers;
  bool layers_enabled = true;
  uint32_t epoch = 0;

  // Adds one, saturating at the maximum (it never wraps back to 0).
  void advance_epoch();
};

// One system message holding the prompt, empty layers, epoch 0.
ConversationContext new_conversation_context(std::string system_prompt);

}  // namespace kavrin::context
