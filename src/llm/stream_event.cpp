/*
 * Renders an event as a short debug string that names its alternative and lists its fields in
 * order, for example Usage(10, 5, 0, 0). Text fields are inserted as they are, with no quoting or
 * escaping.
 */
#include "llm/stream_event.h"

namespace kavrin::llm {

std::string describe_event(const LlmStreamEvent& e) {
  using E = LlmStreamEvent;
  if (auto* t = e.get_if<E::TextDelta>()) return "TextDelta(" + t->text + ")";
  if (auto* t = e.get_if<E::ReasoningDelta>()) return "ReasoningDelta(" + t->text + ")";
  if (auto* t = e.get_if<E::ToolCallReady>())
    return "ToolCallReady(" + t->id + ", " + t->name + ", " + t->arguments + ")";
  if (auto* u = e.get_if<E::Usage>())
    return "Usage(" + std::to_string(u->prompt_tokens) + ", " +
           std::to_string(u->completion_tokens) + ", " + std::to_string(u->cache_hit_tokens) +
           ", " + std::to_string(u->cache_miss_tokens) + ")";
  if (e.is<E::Done>()) return "Done";
  if (auto* x = e.get_if<E::Error>()) return "Error(" + x->message + ")";
  return "?";
}

}  // namespace kavrin::llm
