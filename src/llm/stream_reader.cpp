/*
 * Frames a streamed reply into lines, hands each "data: " payload to the Chat Completions or
 * Responses handler chosen at construction, and sends the resulting LlmStreamEvents. Bytes arrive
 * through feed() in any cut, and buffer_ holds an unterminated line between calls. Each handler
 * charges the reply's byte and tool-call budgets before it sends anything. A failure sends one
 * Error and sets Failed, after which feed() does nothing. finish() handles a trailing line and
 * ends with Done only if the service marked the reply finished.
 */
#include "llm/stream_reader.h"

#include "base/json.h"
#include "base/log.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "llm/sse.h"

namespace kavrin::llm {

using E = LlmStreamEvent;

// Pieces of one call share an index. A later id or name replaces the earlier one, while argument
// text is appended, so the pieces {"a" and :1} join into {"a":1}.
bool accumulate_tool_call_delta(std::vector<PendingToolCall>& pending, uint64_t index,
                                const std::optional<std::string>& id,
                                const std::optional<FunctionDelta>& function) {
  // The cap bounds the padding loop below; an index of 5000 would otherwise create 5001 entries.
  if (index > MAX_TOOL_CALL_INDEX) {
    KLOG_DEBUG("kavrin::llm", "ignoring tool call delta with a large index", {"index", index});
    return false;
  }
  // Pads with empty entries so entry i sits at position i even when index 3 arrives before indexes
  // 0 to 2. The padding has no id or name, so a flush skips it.
  while (pending.size() <= index) {
    PendingToolCall p;
    p.index = pending.size();
    pending.push_back(std::move(p));
  }
  PendingToolCall& e = pending[index];
  if (id) e.id = *id;
  if (function) {
    if (function->name) e.name = *function->name;
    if (function->arguments) e.arguments += *function->arguments;
  }
  return true;
}

void flush_chat_tool_calls(std::vector<PendingToolCall>& pending, const LlmEventSender& events) {
  std::vector<PendingToolCall> taken;
  // Swapping empties pending before any send, so a second flush cannot send the same calls again.
  taken.swap(pending);
  for (auto& p : taken) {
    // Entries still lacking an id or a name, padding included, are dropped without an event.
    if (!p.id || !p.name) continue;
    events.send(LlmStreamEvent{
        E::ToolCallReady{std::move(*p.id), std::move(*p.name), std::move(p.arguments)}});
  }
}

StreamReader::StreamReader(WireApi api, const LlmEventSender& events) : api_(api), events_(events) {
  buffer_.reserve(SSE_BUFFER_INITIAL_CAPACITY);
}

// The same text goes to the consumer and to failure_text(). Failed makes feed() stop and makes
// finish() return at once.
void StreamReader::fail(std::string text) {
  events_.send(LlmStreamEvent{E::Error{text}});
  failure_ = std::move(text);
  state_ = State::Failed;
}

// Calls still pending are sent before Done, so Done stays the last event.
void StreamReader::done() {
  if (api_ == WireApi::ChatCompletions) {
    flush_chat_tool_calls(chat_pending_, events_);
  } else {
    flush_pending_tool_calls(responses_pending_, events_);
  }
  events_.send(LlmStreamEvent{E::Done{}});
  state_ = State::Finished;
}

// The total runs across the whole reply, not per event. The test follows the addition, so exactly
// MODEL_REPLY_LIMIT bytes is still accepted.
bool StreamReader::take_reply_bytes(size_t n) {
  reply_bytes_ += n;
  if (reply_bytes_ <= MODEL_REPLY_LIMIT) return true;
  fail("model reply exceeded " + std::to_string(MODEL_REPLY_LIMIT) +
       " bytes (text, reasoning and tool calls)");
  return false;
}

bool StreamReader::take_reply_calls(size_t n) {
  reply_calls_ += n;
  if (reply_calls_ <= MODEL_REPLY_MAX_CALLS) return true;
  fail("model reply exceeded " + std::to_string(MODEL_REPLY_MAX_CALLS) + " tool calls");
  return false;
}

// Only growth is charged. A service that repeats the 6-byte id "call_1" on every piece of a call
// pays those 6 bytes once.
bool StreamReader::take_chat_call_piece(const ToolCallDelta& piece) {
  // Returning true skips the piece without failing; accumulate_tool_call_delta drops it too.
  if (piece.index > MAX_TOOL_CALL_INDEX) return true;  // ignored
  const PendingToolCall* entry =
      piece.index < chat_pending_.size() ? &chat_pending_[piece.index] : nullptr;
  auto growth = [](const std::optional<std::string>& now, const std::optional<std::string>* had) {
    size_t before = had && *had ? (*had)->size() : 0;
    return now && now->size() > before ? now->size() - before : 0;
  };
  size_t bytes = growth(piece.id, entry ? &entry->id : nullptr);
  if (piece.function) bytes += growth(piece.function->name, entry ? &entry->name : nullptr);
  // A call counts once, on the first piece that brings an id to an index that had none.
  const bool starts_call = piece.id && !(entry && entry->id);
  return take_reply_bytes(bytes) && take_reply_calls(starts_call ? 1 : 0);
}

// Example: a 40000-byte read goes in as 16384, 16384 and 7232 bytes. It stops early once a slice
// fails or finishes the reply.
StreamReader::State StreamReader::feed(std::string_view bytes) {
  // Fed in small slices so the line limit means "a line longer than the limit" whatever
  // sizes the transport hands us.
  constexpr size_t kSlice = 16384;
  while (!bytes.empty() && state_ == State::Reading) {
    size_t n = std::min(kSlice, bytes.size());
    feed_piece(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return state_;
}

void StreamReader::feed_piece(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > SSE_LINE_BUFFER_LIMIT) {
    fail("SSE line buffer exceeded " + std::to_string(SSE_LINE_BUFFER_LIMIT) +
         " bytes (no newline)");
    return;
  }
  size_t nl = bytes.find('\n');
  if (nl == std::string_view::npos) {
    buffer_.append(bytes);
    return;
  }
  // The first line may continue what the buffer holds; the rest are read in place.
  size_t start = 0;
  if (!buffer_.empty()) {
    buffer_.append(bytes.substr(0, nl + 1));
    std::string line = std::move(buffer_);
    buffer_.clear();
    // The trailing LF is cut here, and handle_line strips a CR before it. buffer_ is emptied
    // before the line is handled, so the tail appended at the end of this slice starts a fresh
    // line.
    handle_line(std::string_view(line).substr(0, line.size() - 1));
    start = nl + 1;
    // Stops at Done or Error, so bytes after the end of the reply are never parsed.
    if (state_ != State::Reading) return;
  }
  while (true) {
    nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    handle_line(bytes.substr(start, nl - start));
    start = nl + 1;
    if (state_ != State::Reading) return;
  }
  // Only the bytes after the last LF stay buffered, which may be none.
  buffer_.append(bytes.substr(start));
}

void StreamReader::handle_line(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  // The lossy copy lives in the member line_, so the view passed to the handlers stays valid while
  // they run.
  if (!base::is_valid_utf8(raw)) {
    line_ = base::lossy_utf8(raw);
    raw = line_;
  }
  auto payload = sse_data_payload(raw);
  if (!payload) return;
  // The "[DONE]" marker ends the reply by itself, for either wire API, whether or not
  // reply_finished_ was set.
  if (*payload == "[DONE]") {
    done();
    return;
  }
  if (api_ == WireApi::ChatCompletions) {
    handle_chat(*payload);
  } else {
    handle_responses(*payload);
  }
}

void StreamReader::note_service_error(std::string_view payload) {
  // A cheap text test comes first, so payloads without the quoted key "error" are not parsed a
  // second time here.
  if (payload.find("\"error\"") == std::string_view::npos) return;
  base::Json doc = base::Json::parse(payload, nullptr, false);
  if (!doc.is_object()) return;
  auto error = doc.find("error");
  if (error == doc.end()) return;
  const base::Json* message = nullptr;
  // Three shapes are read: "error" as a string, "error" as an object with a string "message", or
  // any other "error" with a top-level string "message". Anything else keeps the earlier note.
  if (error->is_string()) {
    message = &*error;
  } else if (error->is_object()) {
    auto m = error->find("message");
    if (m != error->end() && m->is_string()) message = &*m;
  } else if (auto m = doc.find("message"); m != doc.end() && m->is_string()) {
    message = &*m;  // {"type":"error","error":...,"message":...} shapes
  }
  if (!message) return;
  std::string text(base::trim(base::strip_terminal_controls(message->get<std::string>())));
  // One line, bounded: the text is shown inside another sentence.
  for (char& c : text)
    if (c == '\n' || c == '\t') c = ' ';
  // A longer message keeps only its first part and gains an ellipsis.
  std::string_view cut = base::take_chars(text, 300);
  if (cut.size() < text.size()) text = std::string(cut) + "…";
  // An empty result leaves any earlier message in place.
  if (!text.empty()) service_error_ = std::move(text);
}

void StreamReader::handle_chat(std::string_view payload) {
  note_service_error(payload);
  auto parsed = parse_chat_stream_chunk(payload);
  // A chunk that does not parse is logged and skipped, and the stream goes on.
  if (!parsed.ok()) {
    KLOG_DEBUG("kavrin::llm", "failed to parse SSE chunk", {"data", payload},
               {"error", parsed.error().message()});
    return;
  }
  ChatStreamChunk& chunk = *parsed;
  // If this charge fails, nothing from the chunk is sent.
  if (!take_reply_bytes(chat_chunk_reply_bytes(chunk))) return;
  if (chunk.usage) {
    const StreamUsage& u = *chunk.usage;
    events_.send(LlmStreamEvent{
        E::Usage{u.prompt_tokens.value_or(0), u.completion_tokens.value_or(0),
                 u.prompt_cache_hit_tokens.value_or(0), u.prompt_cache_miss_tokens.value_or(0)}});
  }
  for (auto& choice : chunk.choices) {
    DeltaContent& d = choice.delta;
    if (d.content && !d.content->empty())
      events_.send(LlmStreamEvent{E::TextDelta{std::move(*d.content)}});
    if (d.reasoning_content && !d.reasoning_content->empty())
      events_.send(LlmStreamEvent{E::ReasoningDelta{std::move(*d.reasoning_content)}});
    if (d.tool_calls) {
      for (const auto& tc : *d.tool_calls) {
        // Each piece is charged before it is merged. On failure the rest of the chunk is dropped,
        // other choices included.
        if (!take_chat_call_piece(tc)) return;
        accumulate_tool_call_delta(chat_pending_, tc.index, tc.id, tc.function);
      }
    }
    // Any finish reason lets finish() end with Done. Only "stop" and "tool_calls" send the
    // gathered calls at once; other reasons leave them for done().
    if (choice.finish_reason) {
      reply_finished_ = true;
      if (*choice.finish_reason == "stop" || *choice.finish_reason == "tool_calls")
        flush_chat_tool_calls(chat_pending_, events_);
    }
  }
}

void StreamReader::handle_responses(std::string_view payload) {
  note_service_error(payload);
  auto parsed = parse_responses_event(payload);
  // A payload that does not parse is skipped without a log.
  if (!parsed.ok()) return;
  // Both counts read the pending map as it was before this event, so they must run before
  // handle_responses_event changes it.
  if (!take_reply_bytes(responses_event_reply_bytes(*parsed, responses_pending_)) ||
      !take_reply_calls(responses_event_new_calls(*parsed, responses_pending_)))
    return;
  if (handle_responses_event(*parsed, responses_pending_, events_)) {
    reply_finished_ = true;
    done();
  }
}

StreamReader::State StreamReader::finish() {
  if (state_ != State::Reading) return state_;
  if (!buffer_.empty()) {
    std::string last = std::move(buffer_);
    buffer_.clear();
    // A complete last line without its line feed counts like any other line.
    handle_line(last);
    if (state_ != State::Reading) return state_;
  }
  // Example: a body that ends after text deltas with no finish reason fails with the interrupted
  // text. The service's message is added in parentheses when one was noted.
  if (reply_finished_) {
    done();
  } else {
    std::string text(STREAM_INTERRUPTED_TEXT);
    // The service's own word on why it stopped, when it sent one before closing.
    if (!service_error_.empty()) text += "（服务端：" + service_error_ + "）";
    fail(std::move(text));
  }
  return state_;
}

}  // namespace kavrin::llm
