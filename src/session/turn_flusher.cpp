/*
 * Records a session while a turn runs and builds checkpoints of compacted contexts. While the
 * context's epoch stays at `seen_epoch_`, TurnFlusher appends only the messages past
 * `persisted_count_` to messages.jsonl under the directory lock and rewrites its own copy of the
 * manifest. When the epoch changes, it commits a checkpoint built from the condensed summary, then
 * lets its SessionStore save the whole session, which updates the same `manifest_` in place.
 * Committing a checkpoint also prunes old checkpoints and orphan outputs.
 */
#include "session/turn_flusher.h"

#include <algorithm>

#include "base/log.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "context/message_content.h"
#include "llm/model_facts.h"
#include "platform/fs.h"
#include "session/message_log.h"
#include "session/session_paths.h"

namespace kavrin::session {

namespace fs = std::filesystem;
using base::Error;
using base::Result;

namespace {

constexpr const char* kFlushTarget = "kavrin::agent::persist";
// The first user message whose text starts with this marker is the one whose summary becomes the
// checkpoint.
constexpr std::string_view kCondensedMarker = "[Earlier conversation — condensed]";

bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

// Removes a run of adjacent bullet marks, so "-*•x" gives "x", but "- * x" stops at the space. "•"
// is several UTF-8 bytes, so its own length is removed.
std::string_view strip_bullets(std::string_view s) {
  while (true) {
    if (s.starts_with("*") || s.starts_with("-")) {
      s.remove_prefix(1);
    } else if (s.starts_with("•")) {
      s.remove_prefix(std::string_view("•").size());
    } else {
      return s;
    }
  }
}

}  // namespace

Checkpoint checkpoint_from_context(const std::string& session_id,
                                   const context::ConversationContext& ctx) {
  uint32_t E = ctx.epoch;
  Checkpoint c;
  c.session_id = session_id;
  // Epoch 0 gives parent 0 and epoch 1; epoch 5 gives parent 4 and epoch 5.
  c.parent_epoch = E == 0 ? 0 : E - 1;
  c.epoch = c.parent_epoch + 1;
  size_t n = ctx.messages.size();
  // Index of the last message; an empty context also gives 0.
  c.msg_range[1] = n == 0 ? 0 : n - 1;

  std::string summary;
  for (const auto& m : ctx.messages) {
    if (m.role != llm::Role::User) continue;
    std::string_view text = context::message_text(m.content);
    if (!text.starts_with(kCondensedMarker)) continue;
    // The summary is the trimmed text after the first blank line, or the whole message when there
    // is none or nothing follows it.
    size_t sep = text.find("\n\n");
    std::string_view after =
        sep == std::string_view::npos ? std::string_view() : base::trim(text.substr(sep + 2));
    summary = std::string(after.empty() ? text : after);
    break;
  }
  base::for_each_line(summary, [&](std::string_view raw) {
    std::string_view line = base::trim(raw);
    if (line.empty()) return;
    std::string_view item = base::trim(strip_bullets(line));
    if (item.empty()) return;
    std::string folded = base::ascii_lower(item);
    // Open-item words are tested first, so "Goal: open PR" becomes an open item. ascii_lower folds
    // only ASCII, so the CJK words match as written. Decisions beyond kCheckpointDecisionLimit are
    // dropped; goals and open items have no cap.
    if (contains(folded, "todo") || contains(folded, "open") || contains(folded, "未完成") ||
        contains(folded, "待办") || contains(folded, "阻塞")) {
      c.open_items.emplace_back(item);
    } else if (folded.starts_with("goal") || contains(folded, "目标") ||
               folded.starts_with("task")) {
      c.goals.emplace_back(item);
    } else if (c.decisions.size() < kCheckpointDecisionLimit) {
      c.decisions.push_back(CheckpointDecision{std::string(item), "", {}});
    }
  });
  // With no goal line, the summary's first line, bullets included, is cut to kCheckpointGoalChars
  // characters.
  if (c.goals.empty() && !base::is_blank(summary)) {
    std::string_view first = summary;
    if (size_t nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
    c.goals.emplace_back(base::take_chars(base::trim(first), kCheckpointGoalChars));
  }
  c.summary_natural = std::move(summary);
  c.created_at = now_rfc3339();
  return c;
}

TurnFlusher::TurnFlusher(fs::path session_dir, std::string session_id, Manifest manifest,
                         uint64_t persisted_count, uint32_t seen_epoch, StoreOptions options)
    : dir_(session_dir),
      session_id_(std::move(session_id)),
      manifest_(std::move(manifest)),
      persisted_count_(persisted_count),
      seen_epoch_(seen_epoch),
      store_(std::move(session_dir), options) {}

Result<void> TurnFlusher::append(const context::ConversationContext& ctx) {
  KV_TRY_VOID(ensure_session_folder(dir_));
  auto lock = KV_TRY(lock_session_dir(dir_));
  std::string ts = now_rfc3339();
  std::string records;
  // Every record of one append shares one timestamp; only the copy is trimmed, not the context.
  for (size_t i = persisted_count_; i < ctx.messages.size(); ++i) {
    llm::Message copy = ctx.messages[i];
    context::retain_text_parts(copy.content);
    append_jsonl_record(records, copy, ts);
  }
  // A failed append is cut back, so the next record starts on a line of its own.
  KV_TRY_VOID(platform::append_file_synced(dir_ / "messages.jsonl", records));
  // Marks the log just appended to as the store's own, so its next save does not report
  // ChangedElsewhere.
  store_.adopt_disk_log();
  manifest_.msg_count = ctx.messages.size();
  manifest_.estimated_tokens = llm::estimate_messages_tokens(ctx.messages);
  manifest_.updated_at = now_rfc3339();
  auto log = platform::file_identity(dir_ / "messages.jsonl");
  // log_bytes is the size after this append, or unset when the file cannot be identified.
  manifest_.log_bytes = log ? std::optional<uint64_t>(log->size) : std::nullopt;
  return write_manifest(dir_, manifest_);
}

Result<void> TurnFlusher::commit_checkpoint(const Checkpoint& c) {
  // A parent epoch equal to the committed one is accepted, so the same epoch can be committed
  // again; only an older parent is refused.
  if (c.parent_epoch < manifest_.committed_epoch)
    return Error("stale checkpoint epoch " + std::to_string(c.epoch) +
                 " (committed=" + std::to_string(manifest_.committed_epoch) + ")");
  KV_TRY_VOID(ensure_session_folder(dir_ / "checkpoints"));
  // The checkpoint file is in place before the manifest names its epoch.
  KV_TRY_VOID(platform::write_file_atomic(checkpoint_path(dir_, c.epoch), checkpoint_text(c),
                                          {.mode = 0600, .follow_link = false}));
  manifest_.committed_epoch = c.epoch;
  manifest_.updated_at = now_rfc3339();
  KV_TRY_VOID(write_manifest(dir_, manifest_));
  auto gc = prune_checkpoints(dir_);
  if (!gc.ok())
    KLOG_WARN(kFlushTarget, "session gc after checkpoint failed", {"e", gc.error().message()});
  return base::ok();
}

void TurnFlusher::flush_turn_checkpoint(const context::ConversationContext& ctx) {
  uint64_t n = ctx.messages.size();
  // Within one epoch only new messages are appended; the count moves to n even when the append
  // fails, so those messages are not appended again.
  if (ctx.epoch == seen_epoch_) {
    if (n <= persisted_count_) return;
    auto r = append(ctx);
    if (!r.ok()) KLOG_WARN(kFlushTarget, "turn flush append failed", {"e", r.error().message()});
    persisted_count_ = n;
    return;
  }
  // The checkpoint commit and the save are each tried; a failure of one is logged and does not
  // stop the other.
  auto committed = commit_checkpoint(checkpoint_from_context(session_id_, ctx));
  if (!committed.ok())
    KLOG_WARN(kFlushTarget, "turn flush checkpoint commit failed",
              {"e", committed.error().message()});
  auto saved = store_.save(ctx, manifest_);
  if (!saved.ok())
    KLOG_WARN(kFlushTarget, "turn flush save failed", {"e", saved.error().message()});
  persisted_count_ = n;
  seen_epoch_ = ctx.epoch;
}

Result<std::pair<size_t, size_t>> prune_checkpoints(const fs::path& dir) {
  auto epochs = KV_TRY(list_checkpoint_epochs(dir));
  // Ascending order puts the oldest first: with five epochs and three kept, indexes 0 and 1 are
  // removed.
  std::sort(epochs.begin(), epochs.end());
  size_t removed = 0;
  if (epochs.size() > kCheckpointsKept) {
    for (size_t i = 0; i + kCheckpointsKept < epochs.size(); ++i) {
      std::error_code ec;
      fs::path p = checkpoint_path(dir, epochs[i]);
      if (fs::remove(p, ec)) {
        ++removed;
      } else {
        // fs::remove reports a missing file by returning false with no error code, hence the
        // default message.
        KLOG_WARN(kFlushTarget, "failed to prune checkpoint",
                  {"e", ec ? ec.message() : std::string("No such file or directory")},
                  {"epoch", epochs[i]});
      }
      // A leftover ".tmp" sibling of each pruned checkpoint is removed as well.
      fs::path tmp = p;
      tmp += ".tmp";
      fs::remove(tmp, ec);
    }
  }
  // Unlike checkpoint removals, a failure here is returned to the caller.
  size_t outputs = KV_TRY(prune_orphan_outputs(dir));
  if (removed || outputs)
    KLOG_INFO(kFlushTarget, "session autopilot gc", {"checkpoints_removed", removed},
              {"outputs_removed", outputs}, {"path", base::path_text(dir)});
  return std::make_pair(removed, outputs);
}

}  // namespace kavrin::session
