// Background (soft) compaction: while a turn goes on between the soft and the hard mark, one
// task condenses a copy of the messages. Its summary waits in the slot together with the cut
// it covers, the epoch of the copy and a fingerprint of the summarised prefix; it is used at
// the hard mark only for that epoch and only while that prefix is unchanged, at the same cut,
// so no message is ever dropped without being summarised.
//
// Each spawn gets its own generation: a cancelled or superseded task can neither store its
// result nor clear the in-flight state of a newer one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/compaction.h"
#include "context/condensation.h"
#include "llm/message.h"

namespace kavrin::context {

struct SoftCompactionCandidate {
  std::string summary;
  uint32_t epoch = 0;
  size_t cut = 0;              // first message kept
  uint64_t prefix_digest = 0;  // of messages 1 .. cut-1 when the copy was taken
};

// Shared between the loop and at most one live task; copies share the state.
class SoftCompactionSlot {
 public:
  SoftCompactionSlot();

  bool in_flight() const;
  // Waits until no task of this slot is running any more (also cancelled ones); tests use it
  // to see a task's end. False when the limit passed first.
  bool wait_idle(std::chrono::milliseconds limit) const;

  struct State;
  std::shared_ptr<State> state;
};

SoftCompactionSlot new_soft_compaction_slot();

// Starts a detached task on the copy unless one is in flight (then the copy is dropped).
void spawn_soft_compaction(const SoftCompactionSlot& slot, std::vector<llm::Message> messages,
                           uint32_t epoch, const CompactionParams& params, LlmSettings settings,
                           CondenseOptions options = {});

// The task body: draft, model summary (or the draft on failure), candidate stored unless
// the spawn was cancelled or superseded meanwhile.
void soft_compaction_task(std::shared_ptr<SoftCompactionSlot::State> state, uint64_t generation,
                          std::vector<llm::Message> messages, uint32_t epoch,
                          CompactionParams params, LlmSettings settings, CondenseOptions options);

// Takes the candidate out. Returned only when it was made for `epoch` and the current list
// still holds the same messages before its cut; otherwise it is dropped.
std::optional<SoftCompactionCandidate> take_soft_compaction_candidate(
    const SoftCompactionSlot& slot, uint32_t epoch, const std::vector<llm::Message>& messages);

// The running task (if any) will discard its work; in_flight is false at once; any stored
// candidate is dropped.
void cancel_soft_compaction(const SoftCompactionSlot& slot);

// Fingerprint of messages [1, cut): roles, contents, tool calls and ids.
uint64_t message_prefix_digest(const std::vector<llm::Message>& messages, size_t cut);

// The loop's step at the hard mark: the pre-compaction hook (a block skips everything), then
// the stored candidate when it fits, else an immediate compaction. `pre_compact_hook` returns
// the block reason when a hook vetoes. Whether a compaction was applied.
enum class HardCompactionOutcome { Blocked, AppliedCandidate, Compacted, Nothing };
HardCompactionOutcome compact_at_hard_mark(
    ConversationContext& context, const SoftCompactionSlot& slot,
    const std::optional<LlmSettings>& settings, const CompactionParams& params,
    const std::function<std::optional<std::string>(size_t message_count,
                                                   uint64_t estimated_tokens)>& pre_compact_hook,
    const CondenseOptions& options = {});

}  // namespace kavrin::context
