// Turns the bytes of a streamed reply into LlmStreamEvents: SSE framing, Chat Completions
// chunks with their tool-call pieces, or Responses events. Independent of HTTP so that it can
// be fed any cut of a body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.h"
#include "llm/responses_wire.h"
#include "llm/stream_event.h"

namespace kavrin::llm {

// Tool-call indexes above this are ignored: a service must not make us allocate unbounded.
inline constexpr uint64_t MAX_TOOL_CALL_INDEX = 1024;

// The most one reply may carry: its text, reasoning and every tool call's arguments, names and
// ids together. Far above any answer a model writes, and small enough that a reply held whole
// (as it is collected, shown and kept) stays a modest share of memory.
inline constexpr size_t MODEL_REPLY_LIMIT = 32u << 20;
// The most tool calls one reply may carry: far above any real answer, and few enough that the
// calls of one reply run in a bounded time.
inline constexpr size_t MODEL_REPLY_MAX_CALLS = 256;

inline constexpr std::string_view STREAM_INTERRUPTED_TEXT =
    "模型响应流意外中断（未收到结束标记）。";

struct PendingToolCall {
  uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string arguments;
};

// Merges one piece into the list (entry i at position i). False when the index is too large.
bool accumulate_tool_call_delta(std::vector<PendingToolCall>& pending, uint64_t index,
                                const std::optional<std::string>& id,
                                const std::optional<FunctionDelta>& function);
// Sends every entry holding an id and a name as ToolCallReady, in index order; empties it.
void flush_chat_tool_calls(std::vector<PendingToolCall>& pending, const LlmEventSender& events);

enum class WireApi { ChatCompletions, Responses };

class StreamReader {
 public:
  enum class State {
    Reading,   // more bytes wanted
    Finished,  // Done was sent
    Failed,    // Error was sent; failure_text() holds it
  };

  StreamReader(WireApi api, const LlmEventSender& events);

  // Feeds the next bytes of the body.
  State feed(std::string_view bytes);
  // The body ended cleanly: the last unterminated line is handled, then Done when the reply
  // was finished (finish_reason, "response.completed", "[DONE]"), else the interrupted text.
  State finish();

  State state() const { return state_; }
  const std::string& failure_text() const { return failure_; }

 private:
  void feed_piece(std::string_view bytes);
  void handle_line(std::string_view raw_line);
  void handle_chat(std::string_view payload);
  void handle_responses(std::string_view payload);
  // Keeps the message of an error object the service sent inside the stream.
  void note_service_error(std::string_view payload);
  // Counts `n` more bytes of the reply; past the limit the reply fails (false).
  bool take_reply_bytes(size_t n);
  // Counts `n` more tool calls of the reply; past the limit the reply fails (false).
  bool take_reply_calls(size_t n);
  // Counts what a Chat Completions tool-call piece adds beyond its arguments: an id or a name
  // longer than the one it replaces, and a call when it gives an entry its first id.
  bool take_chat_call_piece(const ToolCallDelta& piece);
  void fail(std::string text);
  void done();

  WireApi api_;
  const LlmEventSender& events_;
  std::string buffer_;
  std::string line_;  // scratch for lossy conversion
  std::vector<PendingToolCall> chat_pending_;
  PendingFunctionCalls responses_pending_;
  size_t reply_bytes_ = 0;
  size_t reply_calls_ = 0;
  bool reply_finished_ = false;
  State state_ = State::Reading;
  std::string failure_;
  // The last error message the service sent in the stream, control characters removed.
  std::string service_error_;
};

}  // namespace kavrin::llm
