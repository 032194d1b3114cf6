// One model answer as the loop collects it from the stream, and what the loop makes of it.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavrin::agent {

// A finished tool call, structured or recognised in the answer text.
struct StreamedToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text as the model produced it
  bool operator==(const StreamedToolCall&) const = default;
};

struct CollectedReply {
  std::string text;                          // the text deltas, concatenated
  std::vector<StreamedToolCall> tool_calls;  // in stream order
  std::optional<std::string> error;          // present when the answer did not arrive whole
  bool operator==(const CollectedReply&) const = default;
};

// The classification of a reply.
struct ReplyText {
  std::string text;
  bool operator==(const ReplyText&) const = default;
};
struct ReplyToolCalls {
  std::string text;  // may be empty
  std::vector<StreamedToolCall> calls;
  bool operator==(const ReplyToolCalls&) const = default;
};
struct ReplyEmpty {
  bool operator==(const ReplyEmpty&) const = default;
};
struct ReplyFailed {
  std::string message;
  bool operator==(const ReplyFailed&) const = default;
};
using ReplyOutcome = std::variant<ReplyText, ReplyToolCalls, ReplyEmpty, ReplyFailed>;

}  // namespace kavrin::agent
