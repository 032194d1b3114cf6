// What a front end lends to one loop run and the tool-call gate reads: the confirmation
// table, the session's allow rules, the event sink, the interrupt flag and the optional
// per-turn persistence.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/context_services.h"
#include "events/event_sink.h"
#include "gate/allow_rules.h"
#include "gate/confirmation.h"

namespace kavrin::agent {

// The session's per-turn persistence behind its lock. A flush that throws leaves the lock
// "poisoned": every later flush of the session is skipped with a warning.
struct TurnFlusher {
  std::mutex mu;
  bool poisoned = false;
  // Persists what the conversation gained since the last flush.
  std::function<void(context::ConversationContext&)> flush_turn_checkpoint;
};

struct AgentHandles {
  gate::PendingConfirmations pending = gate::make_pending_confirmations();
  gate::SharedAllowRules allow_rules = gate::make_shared_allow_rules();
  events::AgentEventSink sink;
  // Raised by the front end (Ctrl+C) to stop the turn; never null.
  std::shared_ptr<std::atomic<bool>> interrupt = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TurnFlusher> turn_flusher;  // none in every caller today
  // Raised while the loop condenses the conversation, so that a front end can say so; optional.
  std::shared_ptr<std::atomic<bool>> compacting;
  // Whose calls these are: empty for the front end's own agent, the sub-agent's type for a
  // sub-agent's, so that a question on the terminal says who asks.
  std::string asker;
};

// With no flusher nothing happens; otherwise one flush under the flusher's lock.
void flush_turn(const AgentHandles& handles, ContextServices& conversation);

}  // namespace kavrin::agent
