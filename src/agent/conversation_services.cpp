/*
 * Serves the loop's ContextServices from a context::ConversationContext by forwarding each
 * operation to the context module, on a record that is either lent by the caller or owned. Model
 * settings become the module's LLM settings and compaction parameters sized from the model's
 * context window, with the caller's keep count as the number of recent messages. Each instance
 * holds one soft-compaction slot; new_soft_compaction_slot replaces it, and spawn, in-flight, take
 * and cancel all act on the current one. An interrupt flag, when given, is tied to a cancel token
 * only while a synchronous compaction runs.
 */
#include "agent/conversation_services.h"

#include <thread>

#include "context/compaction.h"
#include "context/condensation.h"
#include "context/layer_archive.h"
#include "llm/model_facts.h"

namespace kavrin::agent {

namespace {

context::LlmSettings llm_settings(const ModelSettings& s) {
  return context::LlmSettings{s.api_base, s.model, s.api_key};
}

// The kept messages and the draft are sized to the model's window.
context::CompactionParams conversation_compaction_params(const ModelSettings& s, uint64_t threshold,
                                                         size_t keep) {
  // The window and threshold fix the parameters; keep_recent is overwritten afterwards, so the
  // caller's keep always wins.
  auto params =
      context::window_compaction_params(llm::context_window_for_model(s.model), threshold);
  params.keep_recent = keep;
  return params;
}

}  // namespace

ConversationServices::ConversationServices(context::ConversationContext& conversation,
                                           std::shared_ptr<const std::atomic<bool>> interrupt)
    : conv_(conversation),
      interrupt_(std::move(interrupt)),
      slot_(context::new_soft_compaction_slot()) {}

// owned_ is declared before conv_, so it is initialised first and conv_ binds to the record it now
// holds; swapping the two members would bind conv_ through a null pointer.
ConversationServices::ConversationServices(context::ConversationContext&& owned,
                                           std::shared_ptr<const std::atomic<bool>> interrupt)
    : owned_(std::make_unique<context::ConversationContext>(std::move(owned))),
      conv_(*owned_),
      interrupt_(std::move(interrupt)),
      slot_(context::new_soft_compaction_slot()) {}

std::optional<events::LayerStats> ConversationServices::layer_stats(uint64_t limit) const {
  // Without layers the loop gets no stats at all, not zeros.
  if (!conv_.layers_enabled) return std::nullopt;
  return context::compute_layer_stats(conv_.layers, conv_.messages, limit);
}

void ConversationServices::promote_archived_context(uint64_t window) {
  // A tenth of the window: the recalled goals are a reminder, never the request's bulk.
  context::promote_archived_context(conv_, window / 10);
}

bool ConversationServices::clear_old_tool_results(size_t keep) {
  return context::clear_old_tool_results(conv_, keep);
}

void ConversationServices::repair_tool_call_blocks() {
  context::repair_tool_call_blocks(conv_.messages);
}

void ConversationServices::apply_compaction(size_t cut, const std::string& summary) {
  context::apply_compaction(conv_, cut, summary);
}

size_t ConversationServices::compact_context_now(uint64_t threshold, size_t keep,
                                                 const ModelSettings& settings) {
  context::CondenseOptions options;
  // The watcher is declared outside the branch so it lives until the function returns; as a
  // jthread it is then stopped and joined, after the compaction's result is in hand.
  std::jthread watcher;
  if (interrupt_) {
    // Ctrl+C during the condensation request cancels it, and nothing is applied.
    net::CancelToken token;
    options.interrupt = token;
    watcher = context::cancel_when_raised(token, interrupt_);
  }
  return context::compact_context_now(conv_, llm_settings(settings),
                                      conversation_compaction_params(settings, threshold, keep),
                                      options);
}

void ConversationServices::new_soft_compaction_slot() {
  slot_ = context::new_soft_compaction_slot();
}

bool ConversationServices::soft_compaction_in_flight() const {
  return slot_.in_flight();
}

void ConversationServices::spawn_soft_compaction(std::vector<llm::Message> messages, uint32_t epoch,
                                                 size_t keep, uint64_t threshold,
                                                 const ModelSettings& settings) {
  auto params = conversation_compaction_params(settings, threshold, keep);
  // The candidate is applied to this conversation, which archives only with its layers on.
  params.archived = conv_.layers_enabled;
  context::spawn_soft_compaction(slot_, std::move(messages), epoch, params, llm_settings(settings));
}

std::optional<SoftCompactionCandidate> ConversationServices::take_soft_compaction_candidate(
    uint32_t epoch) {
  // The module receives the current messages and yields nothing for a candidate of another epoch;
  // the summary is moved into the loop's own type.
  auto c = context::take_soft_compaction_candidate(slot_, epoch, conv_.messages);
  if (!c) return std::nullopt;
  return SoftCompactionCandidate{c->cut, std::move(c->summary)};
}

namespace {

context::ConversationContext record_of(std::vector<llm::Message> messages) {
  context::ConversationContext record = context::new_conversation_context("");
  record.messages = std::move(messages);
  return record;
}

}  // namespace

// The temporary record binds to the owning constructor, so a PlainConversation holds its record
// and has no interrupt flag.
PlainConversation::PlainConversation(std::vector<llm::Message> messages)
    : ConversationServices(record_of(std::move(messages))) {}

// Only the current slot is reached; one replaced by new_soft_compaction_slot is not.
void ConversationServices::cancel_soft_compaction() {
  context::cancel_soft_compaction(slot_);
}

}  // namespace kavrin::agent
