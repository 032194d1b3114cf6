#include <exception>

#include "agent/agent_handles.h"
#include "base/log.h"

namespace kavrin::agent {

void flush_turn(const AgentHandles& handles, ContextServices& conversation) {
  const auto& flusher = handles.turn_flusher;
  if (!flusher) return;
  std::lock_guard lk(flusher->mu);
  if (flusher->poisoned) {
    KLOG_WARN("kavrin::agent", "turn flusher lock poisoned; skip flush");
    return;
  }
  context::ConversationContext* record = conversation.conversation_context();
  if (!flusher->flush_turn_checkpoint || !record) return;
  try {
    flusher->flush_turn_checkpoint(*record);
  } catch (...) {
    // A holder that failed half-way leaves the persisted state unknown: stop persisting.
    flusher->poisoned = true;
  }
}

}  // namespace kavrin::agent
