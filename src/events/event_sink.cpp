/*
 * Bounds and merges what waits in an agent-event channel. send joins a token or thinking piece to
 * a waiting event of the same kind through the channel's send_merge. send_tool_output first caps a
 * piece with append_tool_output, then joins it to a waiting output event of the same call and
 * name. append_tool_output and count_omitted keep an output event's text as a prefix of what was
 * written plus at most one trailing notice. The notice's length is held in notice_bytes, so the
 * notice can be cut off and rewritten as the omitted count grows.
 */
#include "events/event_sink.h"

#include <algorithm>

namespace kavrin::events {

std::string omitted_output_notice(uint64_t bytes) {
  return "[… " + std::to_string(bytes) + " bytes of output not shown]";
}

namespace {

// Adds `bytes` to the count of what was left out and rewrites the notice at the text's end.
void count_omitted(ToolOutputEvent& event, uint64_t bytes) {
  // Cuts off the previous notice; the min keeps a notice_bytes larger than the text from wrapping
  // the size.
  event.text.resize(event.text.size() - std::min(event.notice_bytes, event.text.size()));
  event.omitted_bytes += bytes;
  std::string notice;
  // Puts the notice on its own line unless the kept text is empty or already ends in a line feed.
  if (!event.text.empty() && event.text.back() != '\n') notice = "\n";
  notice += omitted_output_notice(event.omitted_bytes);
  notice += "\n";
  event.text += notice;
  // Records the notice's exact length so the next call removes just it.
  event.notice_bytes = notice.size();
}

}  // namespace

void append_tool_output(ToolOutputEvent& event, std::string_view text, size_t budget) {
  // The shown output without its notice; room is what the budget still allows, e.g. budget 10 and
  // body 8 give room 2, and body 12 gives 0.
  size_t body = event.text.size() - std::min(event.notice_bytes, event.text.size());
  size_t room = budget > body ? budget - body : 0;
  if (event.omitted_bytes == 0 && text.size() <= room) {
    event.text.append(text);
    return;
  }
  // Once something was left out, nothing later joins this event: what is shown stays a
  // prefix of what was written.
  size_t take = 0;
  if (event.omitted_bytes == 0) {
    take = std::min(room, text.size());
    // Backs off UTF-8 continuation bytes (10xxxxxx) so a character is never split; e.g. room 5
    // with a two-byte character at offsets 4 and 5 gives take 4, and that character counts as
    // omitted.
    while (take > 0 && take < text.size() &&
           (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
      --take;
    // Drops any notice before the prefix is appended, so the notice is written once, after it.
    event.text.resize(body);
    event.text.append(text.substr(0, take));
    event.notice_bytes = 0;
  }
  // Example: budget 10, body 8 and 5 ASCII bytes give take 2, so 3 bytes are counted and the
  // notice reads 3.
  count_omitted(event, text.size() - take);
}

namespace {

template <class Piece>
bool join_waiting_piece(AgentEvent& last, AgentEvent& next) {
  auto* waiting = last.get_if<Piece>();
  const auto* incoming = next.get_if<Piece>();
  // False when either event is of another kind, so these two are not joined here.
  if (!waiting || !incoming) return false;
  waiting->text += incoming->text;
  return true;
}

}  // namespace

void AgentEventSink::send(AgentEvent event) const {
  (void)sender_.send_merge(std::move(event), [](AgentEvent& last, AgentEvent& next) {
    return join_waiting_piece<TokenEvent>(last, next) ||
           join_waiting_piece<ThinkingEvent>(last, next);
  });
}

void AgentEventSink::send_tool_output(std::string name, std::string call_id,
                                      std::string_view text) const {
  // Dropped output and empty pieces send nothing, not even an empty event.
  if (drops_tool_output_ || text.empty()) return;
  ToolOutputEvent piece{std::move(name), std::move(call_id), {}};
  // Caps the piece on its own first, so one large write is bounded even when nothing is waiting.
  append_tool_output(piece, text);
  (void)sender_.send_merge(AgentEvent(std::move(piece)), [](AgentEvent& last, AgentEvent& next) {
    auto* waiting = last.get_if<ToolOutputEvent>();
    const auto* incoming = next.get_if<ToolOutputEvent>();
    if (!waiting || !incoming || waiting->call_id != incoming->call_id ||
        waiting->name != incoming->name)
      return false;
    std::string_view body(incoming->text);
    // Strips the incoming notice so only its kept text is appended; its omitted count is then
    // added separately.
    body.remove_suffix(incoming->notice_bytes);
    append_tool_output(*waiting, body);
    if (incoming->omitted_bytes) count_omitted(*waiting, incoming->omitted_bytes);
    return true;
  });
}

std::pair<AgentEventSink, base::Receiver<AgentEvent>> make_agent_event_channel() {
  auto [tx, rx] = base::make_channel<AgentEvent>();
  return {AgentEventSink(std::move(tx)), std::move(rx)};
}

void emit_agent_event(const AgentEventSink& sink, AgentEvent event) {
  sink.send(std::move(event));
}

}  // namespace kavrin::events
