// Event-stream framing for the answers of a streamable-HTTP MCP server: "data:" lines joined
// by "\n", dispatched at a blank line; "event:" and "id:" kept; the last event id and the
// "retry:" time kept for resuming the stream; comments and unknown fields ignored. Small enough to
// keep here rather than couple the MCP client to the model client.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin::mcp {

struct SseEvent {
  std::string event;  // empty means "message"
  std::string data;
  std::string id;
};

class SseReader {
 public:
  using Handler = std::function<void(SseEvent&&)>;
  explicit SseReader(Handler on_event) : on_event_(std::move(on_event)) {}

  // Bytes as they arrive; CRLF, LF and CR line ends are all accepted.
  void feed(std::string_view chunk);
  // The end of the stream: a last event without its blank line is dropped, as the format says.
  // The last event id and the retry time stay, for the stream that resumes it.
  void finish() {
    line_.clear();
    after_cr_ = false;
    event_.clear();
    data_.clear();
    has_data_ = false;
  }
  size_t buffered() const { return line_.size() + data_.size(); }
  // The id of the last event that ended (with or without data): where a resumed stream
  // starts after. Empty when none was given.
  const std::string& last_event_id() const { return last_id_; }
  // The reconnection time the server asked for, if any.
  std::optional<std::chrono::milliseconds> retry() const { return retry_; }

 private:
  void line(std::string_view l);

  Handler on_event_;
  std::string line_;
  bool after_cr_ = false;
  std::string event_, data_, id_;
  bool has_data_ = false;
  std::string last_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace kavrin::mcp
