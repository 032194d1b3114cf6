// The sending end of a session's agent-event channel. Producers on any thread share it by
// copying; a send never waits, and an event whose receiver is gone is dropped.
#pragma once

#include <utility>

#include "base/channel.h"
#include "events/agent_event.h"

namespace kavrin::events {

class AgentEventSink {
 public:
  // A sink bound to no channel: every event is dropped.
  AgentEventSink() = default;
  explicit AgentEventSink(base::Sender<AgentEvent> sender) : sender_(std::move(sender)) {}

  // Never blocks and never fails; a closed channel drops the event.
  void send(AgentEvent event) const { (void)sender_.send(std::move(event)); }
  // True when nobody receives any more (or the sink is bound to no channel).
  bool is_closed() const { return sender_.is_closed(); }

 private:
  base::Sender<AgentEvent> sender_;
};

// A fresh unbounded channel: the sink for the producers, the receiver for the front end. The
// receiver sees the end once every copy of the sink is gone.
std::pair<AgentEventSink, base::Receiver<AgentEvent>> make_agent_event_channel();

void emit_agent_event(const AgentEventSink& sink, AgentEvent event);

}  // namespace kavrin::events
