/*
 * Turns an AgentEvent into its one-line JSON form. type() picks the tag by the variant's index
 * from a table kept in the alternatives' order. agent_event_to_json writes that tag as "type",
 * then visits the held alternative to add its fields in declared order. serialize_agent_event
 * dumps the result as text. Fields kept only for front ends (omitted_bytes, notice_bytes, refused,
 * condensed_messages) are never written, and absent optionals and empty tool lists are left out.
 */
#include "events/agent_event.h"

#include <type_traits>

namespace kavrin::events {

namespace {

using base::OrderedJson;

// Merges the lambdas given to it into one visitor whose call operators overload on the alternative
// type, so each alternative gets its own branch.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be named.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

std::string_view AgentEvent::type() const {
  // Tags must follow the Variant's alternatives: index 0 is TokenEvent and gives "token", index 15
  // is ErrorEvent and gives "error".
  static constexpr std::string_view kTags[] = {
      "token",          "thinking",       "tool_start",    "tool_output",
      "tool_done",      "subagent_start", "subagent_done", "confirm_request",
      "plan_proposed",  "plan_approved",  "plan_rejected", "plan_step_start",
      "plan_step_done", "usage",          "done",          "error"};
  // Fails the build when an alternative is added or removed without its tag, but cannot catch two
  // tags in the wrong order.
  static_assert(std::size(kTags) == std::variant_size_v<Variant>);
  return kTags[v.index()];
}

OrderedJson layer_stats_to_json(const LayerStats& s) {
  // OrderedJson keeps insertion order, so the keys come out in the order they are assigned below.
  OrderedJson j = OrderedJson::object();
  j["hot_msgs"] = s.hot_msgs;
  j["warm_entries"] = s.warm_entries;
  j["cold_entries"] = s.cold_entries;
  j["hot_tokens"] = s.hot_tokens;
  j["warm_tokens"] = s.warm_tokens;
  j["cold_tokens"] = s.cold_tokens;
  j["total_tokens"] = s.total_tokens;
  j["limit"] = s.limit;
  return j;
}

OrderedJson agent_event_to_json(const AgentEvent& event) {
  OrderedJson j = OrderedJson::object();
  // Assigned before the visit, so "type" always stands first in the object.
  j["type"] = std::string(event.type());
  // Every alternative needs a lambda here; without one, the visit does not compile.
  std::visit(Overloaded{
                 [&](const TokenEvent& e) { j["text"] = e.text; },
                 [&](const ThinkingEvent& e) { j["text"] = e.text; },
                 [&](const ToolStartEvent& e) {
                   j["name"] = e.name;
                   j["call_id"] = e.call_id;
                 },
                 [&](const ToolOutputEvent& e) {
                   j["name"] = e.name;
                   j["call_id"] = e.call_id;
                   j["text"] = e.text;
                 },
                 [&](const ToolDoneEvent& e) {
                   j["name"] = e.name;
                   j["call_id"] = e.call_id;
                   j["success"] = e.success;
                   j["summary"] = e.summary;
                   // An absent map leaves the key out, while a present but empty map gives
                   // "metrics": {}.
                   if (e.metrics) {
                     OrderedJson m = OrderedJson::object();
                     // std::map iterates in key order, so the metric names come out sorted, not in
                     // insertion order.
                     for (const auto& [k, val] : *e.metrics) m[k] = val;
                     j["metrics"] = std::move(m);
                   }
                 },
                 [&](const SubagentStartEvent& e) {
                   j["name"] = e.name;
                   j["description"] = e.description;
                   // An empty tool list leaves "tools" out rather than writing [].
                   if (!e.tools.empty()) j["tools"] = e.tools;
                 },
                 [&](const SubagentDoneEvent& e) {
                   j["name"] = e.name;
                   j["success"] = e.success;
                   j["summary"] = e.summary;
                 },
                 [&](const ConfirmRequestEvent& e) {
                   j["id"] = e.id;
                   j["tool"] = e.tool;
                   j["message"] = e.message;
                 },
                 [&](const PlanProposedEvent& e) {
                   j["id"] = e.id;
                   // Nests the plan as {"title", "steps"}, with "title" null when the plan has
                   // none.
                   j["plan"] = serialize_plan(e.plan);
                 },
                 [&](const PlanApprovedEvent&) {},
                 [&](const PlanRejectedEvent&) {},
                 [&](const PlanStepStartEvent& e) {
                   j["index"] = e.index;
                   j["total"] = e.total;
                   j["description"] = e.description;
                 },
                 [&](const PlanStepDoneEvent& e) {
                   j["index"] = e.index;
                   j["description"] = e.description;
                 },
                 [&](const UsageEvent& e) {
                   j["iteration"] = e.iteration;
                   j["input_tokens"] = e.input_tokens;
                   j["output_tokens"] = e.output_tokens;
                   j["context_tokens"] = e.context_tokens;
                   j["context_limit"] = e.context_limit;
                   j["compacted"] = e.compacted;
                   j["cache_hit_tokens"] = e.cache_hit_tokens;
                   j["cache_miss_tokens"] = e.cache_miss_tokens;
                   // The layer statistics are nested under "layers" only when the usage event
                   // carries them.
                   if (e.layers) j["layers"] = layer_stats_to_json(*e.layers);
                 },
                 [&](const DoneEvent& e) {
                   j["response"] = e.response;
                   j["iterations"] = e.iterations;
                   j["input_tokens"] = e.input_tokens;
                   j["output_tokens"] = e.output_tokens;
                   j["context_tokens"] = e.context_tokens;
                   j["context_limit"] = e.context_limit;
                   j["cache_hit_tokens"] = e.cache_hit_tokens;
                   j["cache_miss_tokens"] = e.cache_miss_tokens;
                   j["cost"] = e.cost;
                   j["hit_iteration_cap"] = e.hit_iteration_cap;
                 },
                 [&](const ErrorEvent& e) { j["message"] = e.message; },
             },
             event.v);
  return j;
}

// Adds nothing to agent_event_to_json; it only turns the object into one line of text.
std::string serialize_agent_event(const AgentEvent& event) {
  return base::dump_json(agent_event_to_json(event));
}

}  // namespace kavrin::events
