// The relay that turns a running tool's streamed output into tool_output events.
#pragma once

#include <string>

#include "base/channel.h"
#include "events/event_sink.h"

namespace kavrin::gate {

// Forwards every chunk of `output`, in order, as tool_output {name, call_id, text} until every
// sending end of `output` is gone; chunks that wait unread are merged and bounded
// (AgentEventSink::send_tool_output). A closed event channel drops the events
// but the relay keeps draining, so the tool never waits on it.
void forward_tool_output(std::string name, std::string call_id, base::Receiver<std::string> output,
                         events::AgentEventSink sink);

// Starts forward_tool_output on a detached thread of its own and gives the sending end for the
// tool; the relay ends by itself once that end and its copies are released.
base::Sender<std::string> start_tool_output_relay(std::string name, std::string call_id,
                                                  events::AgentEventSink sink);

}  // namespace kavrin::gate
