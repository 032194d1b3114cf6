// The loop's view of a context::ConversationContext: its messages, epoch and layers, the
// compaction operations of the conversation module, and the soft-compaction slot of the run.
#pragma once

#include <atomic>
#include <memory>

#include "agent/context_services.h"
#include "context/soft_compaction.h"

namespace kavrin::agent {

class ConversationServices : public ContextServices {
 public:
  // `interrupt` (may be null) cuts a running condensation short; the draft is used then.
  explicit ConversationServices(context::ConversationContext& conversation,
                                std::shared_ptr<const std::atomic<bool>> interrupt = nullptr);
  // Owns the record (a run that has a conversation of its own, such as a sub-agent's).
  explicit ConversationServices(context::ConversationContext&& owned,
                                std::shared_ptr<const std::atomic<bool>> interrupt = nullptr);

  std::vector<llm::Message>& messages() override { return conv_.messages; }
  using ContextServices::messages;
  context::ConversationContext* conversation_context() override { return &conv_; }
  uint32_t compaction_epoch() const override { return conv_.epoch; }
  void set_iteration_index(uint64_t index) override { iteration_ = index; }
  uint64_t iteration_index() const { return iteration_; }
  std::optional<events::LayerStats> layer_stats(uint64_t limit) const override;

  void promote_archived_context(uint64_t window) override;
  bool clear_old_tool_results(size_t keep) override;
  void repair_tool_call_blocks() override;
  void apply_compaction(size_t cut, const std::string& summary) override;
  size_t compact_context_now(uint64_t threshold, size_t keep,
                             const ModelSettings& settings) override;

  void new_soft_compaction_slot() override;
  bool soft_compaction_in_flight() const override;
  void spawn_soft_compaction(std::vector<llm::Message> messages, uint32_t epoch, size_t keep,
                             uint64_t threshold, const ModelSettings& settings) override;
  std::optional<SoftCompactionCandidate> take_soft_compaction_candidate(uint32_t epoch) override;
  void cancel_soft_compaction() override;

 private:
  std::unique_ptr<context::ConversationContext> owned_;
  context::ConversationContext& conv_;
  std::shared_ptr<const std::atomic<bool>> interrupt_;
  context::SoftCompactionSlot slot_;
  uint64_t iteration_ = 0;
};

// A run's own conversation made from a prepared message list (the system prompt first): a
// fresh conversation record with layers, owned together with its services.
class PlainConversation final : public ConversationServices {
 public:
  explicit PlainConversation(std::vector<llm::Message> messages);
};

}  // namespace kavrin::agent
