/*
 * Copies a run's totals and result record into the usage and done events, and hands an event to a
 * sink when one is present. The usage builder takes token counts from the totals and the context
 * figures and flags from the caller; the done builder takes all but the cost and the cap flag from
 * the result.
 */
#include "events/run_record.h"

namespace kavrin::events {

UsageEvent make_usage_event(uint64_t iteration, const UsageTotals& totals, uint64_t context_tokens,
                            uint64_t context_limit, bool compacted,
                            std::optional<LayerStats> layers) {
  UsageEvent e;
  e.iteration = iteration;
  e.input_tokens = totals.input_tokens;
  e.output_tokens = totals.output_tokens;
  e.context_tokens = context_tokens;
  e.context_limit = context_limit;
  e.compacted = compacted;
  e.cache_hit_tokens = totals.cache_hit_tokens;
  e.cache_miss_tokens = totals.cache_miss_tokens;
  // layers is taken by value and moved in, so a caller passing an rvalue gives up its statistics.
  e.layers = std::move(layers);
  return e;
}

DoneEvent make_done_event(const AgentRunResult& result, bool hit_iteration_cap, double cost) {
  DoneEvent e;
  e.response = result.response;
  e.iterations = result.iterations;
  e.input_tokens = result.input_tokens;
  e.output_tokens = result.output_tokens;
  e.context_tokens = result.context_tokens;
  e.context_limit = result.context_limit;
  e.cache_hit_tokens = result.cache_hit_tokens;
  e.cache_miss_tokens = result.cache_miss_tokens;
  e.cost = cost;
  e.hit_iteration_cap = hit_iteration_cap;
  return e;
}

// With nullopt the event is simply destroyed when the function returns; with a sink it is moved
// into send.
void emit_optional(const std::optional<AgentEventSink>& sink, AgentEvent event) {
  if (sink) sink->send(std::move(event));
}

}  // namespace kavrin::events
