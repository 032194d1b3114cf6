// The sending end of a session's agent-event channel. Producers on any thread share it by
// copying; a send never waits, and an event whose receiver is gone is dropped.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/channel.h"
#include "events/agent_event.h"

namespace kavrin::events {

// How much of one call's output may wait in the channel as one event; what comes past it while
// the reader lags is counted instead and reported as "[… N bytes of output not shown]".
inline constexpr size_t kToolOutputBudget = 1 << 20;

class AgentEventSink {
 public:
  // A sink bound to no channel: every event is dropped.
  AgentEventSink() = default;
  explicit AgentEventSink(base::Sender<AgentEvent> sender) : sender_(std::move(sender)) {}

  // Never blocks and never fails; a closed channel drops the event. A piece of answer or
  // reasoning text joins the same kind of piece still waiting last in the channel: a reader that
  // lags holds the text once, not an event for every piece of it.
  void send(AgentEvent event) const;
  // A piece of a running tool's output. When the event still waiting last in the channel is
  // output of the same call, the text is appended to it, up to kToolOutputBudget; past that it
  // is only counted. So output never waits in more than one event per call, of bounded size.
  void send_tool_output(std::string name, std::string call_id, std::string_view text) const;
  // True when nobody receives any more (or the sink is bound to no channel).
  bool is_closed() const { return sender_.is_closed(); }

  // A copy that drops tool output (for a front end that never shows it): a tool then need
  // not relay its output at all.
  AgentEventSink without_tool_output() const {
    AgentEventSink copy(*this);
    copy.drops_tool_output_ = true;
    return copy;
  }
  bool wants_tool_output() const { return !drops_tool_output_ && !is_closed(); }

 private:
  base::Sender<AgentEvent> sender_;
  bool drops_tool_output_ = false;
};

// "[… N bytes of output not shown]"
std::string omitted_output_notice(uint64_t bytes);
// Appends `text` to a waiting output event within kToolOutputBudget, counting the rest and
// keeping the notice at the end of the text current.
void append_tool_output(ToolOutputEvent& event, std::string_view text,
                        size_t budget = kToolOutputBudget);

// A fresh unbounded channel: the sink for the producers, the receiver for the front end. The
// receiver sees the end once every copy of the sink is gone.
std::pair<AgentEventSink, base::Receiver<AgentEvent>> make_agent_event_channel();

void emit_agent_event(const AgentEventSink& sink, AgentEvent event);

}  // namespace kavrin::events
