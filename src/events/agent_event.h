// Everything a front end sees of a running agent turn. The JSON form of an event is one line
// of the stream-json output: "type" first, then the variant's fields in declared order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "events/plan.h"

namespace kavrin::events {

// Statistics of a conversation's hot messages and its warm and cold layers.
struct LayerStats {
  uint64_t hot_msgs = 0;
  uint64_t warm_entries = 0;
  uint64_t cold_entries = 0;
  uint64_t hot_tokens = 0;
  uint64_t warm_tokens = 0;
  uint64_t cold_tokens = 0;
  uint64_t total_tokens = 0;
  uint64_t limit = 0;
  bool operator==(const LayerStats&) const = default;
};

struct TokenEvent {
  std::string text;
  bool operator==(const TokenEvent&) const = default;
};
struct ThinkingEvent {
  std::string text;
  bool operator==(const ThinkingEvent&) const = default;
};
struct ToolStartEvent {
  std::string name;
  std::string call_id;
  bool operator==(const ToolStartEvent&) const = default;
};
struct ToolOutputEvent {
  std::string name;
  std::string call_id;
  std::string text;
  // Output counted but not kept (past the budget of one waiting event); the text then ends
  // with a notice of `notice_bytes` bytes saying how much. Neither goes into the JSON form.
  uint64_t omitted_bytes = 0;
  size_t notice_bytes = 0;
  bool operator==(const ToolOutputEvent&) const = default;
};
struct ToolDoneEvent {
  std::string name;
  std::string call_id;
  bool success = false;
  std::string summary;
  std::optional<std::map<std::string, double>> metrics;  // left out of the JSON when absent
  // The call was refused (by the user, a rule, a hook, or because nobody could answer); not
  // part of the JSON form, whose "success" stays true for it.
  bool refused = false;
  bool operator==(const ToolDoneEvent&) const = default;
};
struct SubagentStartEvent {
  std::string name;
  std::string description;
  std::vector<std::string> tools;  // left out of the JSON when empty
  bool operator==(const SubagentStartEvent&) const = default;
};
struct SubagentDoneEvent {
  std::string name;
  bool success = false;
  std::string summary;
  bool operator==(const SubagentDoneEvent&) const = default;
};
struct ConfirmRequestEvent {
  std::string id;
  std::string tool;
  std::string message;
  bool operator==(const ConfirmRequestEvent&) const = default;
};
struct PlanProposedEvent {
  std::string id;
  Plan plan;
  bool operator==(const PlanProposedEvent&) const = default;
};
struct PlanApprovedEvent {
  bool operator==(const PlanApprovedEvent&) const = default;
};
struct PlanRejectedEvent {
  bool operator==(const PlanRejectedEvent&) const = default;
};
struct PlanStepStartEvent {
  uint64_t index = 0;
  uint64_t total = 0;
  std::string description;
  bool operator==(const PlanStepStartEvent&) const = default;
};
struct PlanStepDoneEvent {
  uint64_t index = 0;
  std::string description;
  bool operator==(const PlanStepDoneEvent&) const = default;
};
struct UsageEvent {
  uint64_t iteration = 0;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t context_tokens = 0;
  uint64_t context_limit = 0;
  bool compacted = false;
  uint64_t cache_hit_tokens = 0;
  uint64_t cache_miss_tokens = 0;
  std::optional<LayerStats> layers;  // left out of the JSON when absent
  // How many messages the compaction of this iteration condensed, for a front end to say so;
  // not part of the JSON form.
  uint64_t condensed_messages = 0;
  bool operator==(const UsageEvent&) const = default;
};
struct DoneEvent {
  std::string response;
  uint64_t iterations = 0;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t context_tokens = 0;
  uint64_t context_limit = 0;
  uint64_t cache_hit_tokens = 0;
  uint64_t cache_miss_tokens = 0;
  double cost = 0.0;
  bool hit_iteration_cap = false;
  bool operator==(const DoneEvent&) const = default;
};
struct ErrorEvent {
  std::string message;
  bool operator==(const ErrorEvent&) const = default;
};

// One event; the alternatives stand in the order of their tags.
struct AgentEvent {
  using Variant =
      std::variant<TokenEvent, ThinkingEvent, ToolStartEvent, ToolOutputEvent, ToolDoneEvent,
                   SubagentStartEvent, SubagentDoneEvent, ConfirmRequestEvent, PlanProposedEvent,
                   PlanApprovedEvent, PlanRejectedEvent, PlanStepStartEvent, PlanStepDoneEvent,
                   UsageEvent, DoneEvent, ErrorEvent>;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> AgentEvent(T&& e)
      : v(std::forward<T>(e)) {}  // NOLINT: every variant converts
  AgentEvent() : v(ErrorEvent{}) {}

  // The tag: "token", "thinking", ..., also the JSON member "type".
  std::string_view type() const;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&v);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v);
  }

  bool operator==(const AgentEvent&) const = default;

  Variant v;
};

// The object {"type": tag, fields...} in declared order; optional members left out.
base::OrderedJson agent_event_to_json(const AgentEvent& event);
// One line of JSON text without a trailing line feed. Never throws: invalid UTF-8 in a text
// becomes U+FFFD.
std::string serialize_agent_event(const AgentEvent& event);

base::OrderedJson layer_stats_to_json(const LayerStats& stats);

}  // namespace kavrin::events
