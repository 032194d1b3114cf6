// Keeping a conversation inside the model's window: clearing old tool results, choosing the
// cut of a condensation, the heuristic draft of the condensed messages, applying a summary
// (which archives the removed turns), and repairing tool-call blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/conversation_context.h"
#include "llm/message.h"

namespace kavrin::context {

struct CompactionParams {
  uint64_t threshold = 0;     // a draft needs strictly more estimated tokens than this
  uint64_t keep_recent = 20;  // newest messages kept (before the cut moves back over results)
  // When not 0, the kept messages must also fit this many estimated tokens: the cut moves
  // towards the newest messages until they do, but never past the latest user message.
  uint64_t kept_budget = 0;
  // When not 0, the draft holds about this many estimated tokens at most: the previous summary
  // and the newest condensed messages, the older ones named by count only.
  uint64_t draft_budget = 0;
  // Whether the condensed turns go to the archive (the context's layers are on): only then does
  // the draft's note on the messages it leaves out point to the archive.
  bool archived = true;
};

inline constexpr uint64_t KEEP_RECENT = 20;
inline constexpr size_t KEEP_TOOL_RESULTS = 6;
// The marks of a model window W: W*70/100 and W*85/100, in integer arithmetic.
uint64_t soft_mark(uint64_t window);
uint64_t hard_mark(uint64_t window);
// The parameters of a condensation for a model window: the kept messages take at most 40 % of
// it and the draft 15 %, so that after a compaction the next request is well under the soft
// mark however large the newest messages are, and the draft itself fits a condensation request.
CompactionParams window_compaction_params(uint64_t window, uint64_t threshold);

inline constexpr const char* CLEARED_TOOL_RESULT = "[工具结果已清理——如需可重新调用工具获取]";
inline constexpr const char* SUMMARY_HEAD =
    "[Earlier conversation — condensed]\nThe following is a summary of earlier messages that "
    "have been compacted to save context space. Use this for continuity.\n\n";
inline constexpr const char* STUB_TOOL_RESULT = "[tool result unavailable]";
// A previous summary goes into the next draft whole up to this many characters, so the goals it
// carries outlive the next condensation.
inline constexpr size_t PREVIOUS_SUMMARY_DRAFT_CHARS = 4000;

// Whether the message is the summary an earlier compaction left.
bool is_summary_message(const llm::Message& message);

// All but the `keep` newest tool results read the placeholder, except the results after the
// latest assistant message (the model has not read them yet); whether a content changed.
bool clear_old_tool_results(ConversationContext& context, size_t keep);

// Messages from the cut on stay, 1 .. cut-1 are condensed; the kept part never begins with a
// tool result. Nothing when the list is too short. With a `kept_budget`, a kept part larger
// than it gives a later cut (a short list may then have one too), never past the latest user
// message.
std::optional<size_t> find_compaction_cut(const std::vector<llm::Message>& messages,
                                          uint64_t keep_recent, uint64_t kept_budget = 0);

struct CondensationDraft {
  size_t cut = 0;
  std::string text;
};
// Only when the list is long enough and its estimate exceeds the threshold.
std::optional<CondensationDraft> build_condensation_draft(const std::vector<llm::Message>& messages,
                                                          const CompactionParams& params);

// Replaces messages 1 .. cut-1 by one user message carrying the summary, repairs the list,
// advances the epoch and archives the removed turns. Requires 1 <= cut <= size.
void apply_compaction(ConversationContext& context, size_t cut, const std::string& summary);
// The same, unless `stopped` turns true before it is done (it is asked between archived turns):
// then nothing changes. Whether it was applied.
bool apply_compaction_unless(ConversationContext& context, size_t cut, const std::string& summary,
                             const std::function<bool()>& stopped);

// The archiving step of apply_compaction: one warm entry per turn group.
void archive_removed_history(ConversationContext& context,
                             const std::vector<llm::Message>& removed);

// Every assistant message with calls is followed by exactly one result per call, in call
// order (stubs for missing ones); stray results are dropped; consecutive assistant messages
// are merged.
void repair_tool_call_blocks(std::vector<llm::Message>& messages);
// True only when the repair would leave the list as it is: no two assistant messages in a
// row, no tool message outside a block, and every assistant message with calls followed by
// exactly one result per call, in call order, the call ids distinct. False may also mean
// "not sure" (a block of very many calls). Cheap: no allocation.
bool tool_call_blocks_intact(const std::vector<llm::Message>& messages);

}  // namespace kavrin::context
