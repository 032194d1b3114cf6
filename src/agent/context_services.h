// What the loop needs of the conversation it carries: the message list, its compaction state
// and the compaction operations. ConversationServices (conversation_services.h) serves them
// from a context::ConversationContext; tests may put a recording double in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/conversation_context.h"
#include "events/agent_event.h"
#include "llm/message.h"

namespace kavrin::agent {

// The model service settings of a run, also used for condensation requests.
struct ModelSettings {
  std::string api_base;
  std::string model;
  std::string api_key;
};

// A background summary together with the cut it summarises (the index of the first message
// kept), both made for one compaction epoch.
struct SoftCompactionCandidate {
  size_t cut = 0;
  std::string summary;
};

class ContextServices {
 public:
  virtual ~ContextServices() = default;

  // The first message is the system prompt.
  virtual std::vector<llm::Message>& messages() = 0;
  // The conversation record itself, for the per-turn persistence; none in test doubles.
  virtual context::ConversationContext* conversation_context() { return nullptr; }
  const std::vector<llm::Message>& messages() const {
    return const_cast<ContextServices*>(this)->messages();
  }
  // Raised by every applied compaction.
  virtual uint32_t compaction_epoch() const = 0;
  // The 0-based index of the loop iteration in progress.
  virtual void set_iteration_index(uint64_t index) = 0;
  // Present when the conversation keeps warm and cold layers.
  virtual std::optional<events::LayerStats> layer_stats(uint64_t limit) const = 0;

  // Brings archived turns that match the latest user message back into the conversation, in a
  // block that takes a small share of the model's `window` at most.
  virtual void promote_archived_context(uint64_t window) = 0;
  // Replaces the content of all but the `keep` newest tool messages by a placeholder; whether
  // anything changed.
  virtual bool clear_old_tool_results(size_t keep) = 0;
  // Gives every assistant tool call without a result a stub result.
  virtual void repair_tool_call_blocks() = 0;
  // Replaces the messages 1 .. cut-1 by one user message carrying the summary.
  virtual void apply_compaction(size_t cut, const std::string& summary) = 0;
  // Condenses the older messages now; how many messages the applied summary stands for (0: no
  // compaction was applied).
  virtual size_t compact_context_now(uint64_t threshold, size_t keep,
                                     const ModelSettings& settings) = 0;

  // The background condensation of one run (at most one in flight).
  virtual void new_soft_compaction_slot() = 0;
  virtual bool soft_compaction_in_flight() const = 0;
  virtual void spawn_soft_compaction(std::vector<llm::Message> messages, uint32_t epoch,
                                     size_t keep, uint64_t threshold,
                                     const ModelSettings& settings) = 0;
  // The candidate made for `epoch`, taken out of the slot; one of another epoch is dropped.
  virtual std::optional<SoftCompactionCandidate> take_soft_compaction_candidate(uint32_t epoch) = 0;
  virtual void cancel_soft_compaction() = 0;
};

}  // namespace kavrin::agent
