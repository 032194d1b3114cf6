#include "events/event_sink.h"

namespace kavrin::events {

std::pair<AgentEventSink, base::Receiver<AgentEvent>> make_agent_event_channel() {
  auto [tx, rx] = base::make_channel<AgentEvent>();
  return {AgentEventSink(std::move(tx)), std::move(rx)};
}

void emit_agent_event(const AgentEventSink& sink, AgentEvent event) {
  sink.send(std::move(event));
}

}  // namespace kavrin::events
