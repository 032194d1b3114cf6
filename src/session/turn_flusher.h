// Writing a session while a turn runs: new messages are appended to the log; after a
// compaction a checkpoint of the condensed history is written and the session saved whole.
// Built for the agent loop's flush hook; no front end attaches it today (the chat saves the
// whole session after every turn).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "base/error.h"
#include "context/conversation_context.h"
#include "session/checkpoint.h"
#include "session/session_store.h"

namespace kavrin::session {

inline constexpr size_t kCheckpointDecisionLimit = 12;
inline constexpr size_t kCheckpointGoalChars = 200;
inline constexpr size_t kCheckpointsKept = 3;

class TurnFlusher {
 public:
  // `persisted_count`: how many leading messages of the context the log already holds;
  // `seen_epoch`: the context's epoch at that point.
  TurnFlusher(std::filesystem::path session_dir, std::string session_id, Manifest manifest,
              uint64_t persisted_count, uint32_t seen_epoch, StoreOptions options = {});

  // Appends what is new, or after an epoch change writes the checkpoint and saves whole.
  // Every failure is logged and swallowed; the counters move on in every case.
  void flush_turn_checkpoint(const context::ConversationContext& context);

  const Manifest& manifest() const { return manifest_; }
  uint64_t persisted_count() const { return persisted_count_; }
  uint32_t seen_epoch() const { return seen_epoch_; }

 private:
  base::Result<void> append(const context::ConversationContext& context);
  base::Result<void> commit_checkpoint(const Checkpoint& checkpoint);

  std::filesystem::path dir_;
  std::string session_id_;
  Manifest manifest_;
  uint64_t persisted_count_;
  uint32_t seen_epoch_;
  SessionStore store_;
};

// The checkpoint of a compacted context: the summary of its condensed message sorted into
// goals, decisions and open items.
Checkpoint checkpoint_from_context(const std::string& session_id,
                                   const context::ConversationContext& context);

// Keeps the three newest checkpoints, then prunes orphan outputs; gives (checkpoints,
// outputs) removed.
base::Result<std::pair<size_t, size_t>> prune_checkpoints(const std::filesystem::path& session_dir);

}  // namespace kavrin::session
