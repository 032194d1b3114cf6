// One item of a model response stream, sent from the request task to the agent loop.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "base/channel.h"

namespace kavrin::llm {

struct LlmStreamEvent {
  // The next piece of the answer text (never empty).
  struct TextDelta {
    std::string text;
    bool operator==(const TextDelta&) const = default;
  };
  // The next piece of the model's reasoning text (never empty).
  struct ReasoningDelta {
    std::string text;
    bool operator==(const ReasoningDelta&) const = default;
  };
  // One complete tool call; `arguments` is the JSON text as the model wrote it (maybe empty).
  struct ToolCallReady {
    std::string id;
    std::string name;
    std::string arguments;
    bool operator==(const ToolCallReady&) const = default;
  };
  // Token counts reported by the service; unreported counts are 0.
  struct Usage {
    uint64_t prompt_tokens = 0;
    uint64_t completion_tokens = 0;
    uint64_t cache_hit_tokens = 0;
    uint64_t cache_miss_tokens = 0;
    bool operator==(const Usage&) const = default;
  };
  // The reply arrived whole; nothing follows.
  struct Done {
    bool operator==(const Done&) const = default;
  };
  // A failure text ready to show to the user; nothing useful follows.
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };

  std::variant<TextDelta, ReasoningDelta, ToolCallReady, Usage, Done, Error> value;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  bool operator==(const LlmStreamEvent&) const = default;
};

using LlmEventSender = base::Sender<LlmStreamEvent>;
using LlmEventReceiver = base::Receiver<LlmStreamEvent>;

// Debug text of an event, for test failure messages and traces.
std::string describe_event(const LlmStreamEvent& event);

}  // namespace kavrin::llm
