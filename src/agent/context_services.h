// What the loop needs of the conversation it carries: the message list, its compaction state
// and the compaction operations. The conversation module provides the full implementation;
// PlainConversation below is the message list alone, with no archive and no compaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  const std::vector<llm::Message>& messages() const {
    return const_cast<ContextServices*>(this)->messages();
  }
  // Raised by every applied compaction.
  virtual uint32_t compaction_epoch() const = 0;
  // The 0-based index of the loop iteration in progress.
  virtual void set_iteration_index(uint64_t index) = 0;
  // Present when the conversation keeps warm and cold layers.
  virtual std::optional<events::LayerStats> layer_stats(uint64_t limit) const = 0;

  // Brings archived turns that match the latest user message back into the conversation.
  virtual void promote_archived_context() = 0;
  // Replaces the content of all but the `keep` newest tool messages by a placeholder; whether
  // anything changed.
  virtual bool clear_old_tool_results(size_t keep) = 0;
  // Gives every assistant tool call without a result a stub result.
  virtual void repair_tool_call_blocks() = 0;
  // Replaces the messages 1 .. cut-1 by one user message carrying the summary.
  virtual void apply_compaction(size_t cut, const std::string& summary) = 0;
  // Condenses the older messages now; whether a compaction was applied.
  virtual bool compact_context_now(uint64_t threshold, size_t keep,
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

// The text that replaces a cleared tool result.
inline constexpr const char* kClearedToolResultText = "[工具结果已清理——如需可重新调用工具获取]";
// The result given to a tool call that has none.
inline constexpr const char* kMissingToolResultText = "[tool result unavailable]";

// Merges runs of assistant messages, then gives every call of an assistant message exactly
// one result right after it (a stub where none is left) and drops stray tool messages.
void repair_tool_call_list(std::vector<llm::Message>& messages);

// A conversation without layers and without condensation: nothing is archived, nothing is
// promoted, and compaction finds nothing to do. Old tool results can still be cleared, and
// tool-call blocks are repaired so that the list stays well formed for the model service.
class PlainConversation final : public ContextServices {
 public:
  PlainConversation() = default;
  explicit PlainConversation(std::vector<llm::Message> messages) : messages_(std::move(messages)) {}

  std::vector<llm::Message>& messages() override { return messages_; }
  using ContextServices::messages;
  uint32_t compaction_epoch() const override { return epoch_; }
  void set_iteration_index(uint64_t index) override { iteration_ = index; }
  uint64_t iteration_index() const { return iteration_; }
  std::optional<events::LayerStats> layer_stats(uint64_t) const override { return std::nullopt; }

  void promote_archived_context() override {}
  bool clear_old_tool_results(size_t keep) override;
  void repair_tool_call_blocks() override;
  void apply_compaction(size_t cut, const std::string& summary) override;
  bool compact_context_now(uint64_t, size_t, const ModelSettings&) override { return false; }

  void new_soft_compaction_slot() override {}
  bool soft_compaction_in_flight() const override { return false; }
  void spawn_soft_compaction(std::vector<llm::Message>, uint32_t, size_t, uint64_t,
                             const ModelSettings&) override {}
  std::optional<SoftCompactionCandidate> take_soft_compaction_candidate(uint32_t) override {
    return std::nullopt;
  }
  void cancel_soft_compaction() override {}

 private:
  std::vector<llm::Message> messages_;
  uint32_t epoch_ = 0;
  uint64_t iteration_ = 0;
};

}  // namespace kavrin::agent
