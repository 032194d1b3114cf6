// The accounting of one loop run: its running totals, its result record, and the usage and
// done events built from them. Looking up the model's window, pricing and layer statistics is
// the caller's part; these builders only assemble the events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "events/agent_event.h"
#include "events/event_sink.h"

namespace kavrin::events {

// Running totals of a run, all 0 when it starts.
struct UsageTotals {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t cache_hit_tokens = 0;
  uint64_t cache_miss_tokens = 0;
  bool operator==(const UsageTotals&) const = default;
};

// What every loop run returns.
struct AgentRunResult {
  std::string response;
  uint64_t iterations = 0;
  uint64_t total_tokens = 0;  // input_tokens + output_tokens
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t context_tokens = 0;
  uint64_t context_limit = 0;
  uint64_t cache_hit_tokens = 0;
  uint64_t cache_miss_tokens = 0;
  uint64_t tool_errors = 0;
  bool operator==(const AgentRunResult&) const = default;
};

UsageEvent make_usage_event(uint64_t iteration, const UsageTotals& totals, uint64_t context_tokens,
                            uint64_t context_limit, bool compacted,
                            std::optional<LayerStats> layers);

// total_tokens and tool_errors are not part of the event.
DoneEvent make_done_event(const AgentRunResult& result, bool hit_iteration_cap, double cost);

// Sends through the sink when there is one; without one the event is built and dropped.
void emit_optional(const std::optional<AgentEventSink>& sink, AgentEvent event);

}  // namespace kavrin::events
