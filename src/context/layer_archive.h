// Filling, reducing and recalling the warm and cold archive, and the layer statistics.
// All of it is in-memory work on a context the caller holds; nothing here fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/context_layers.h"
#include "context/conversation_context.h"
#include "events/agent_event.h"
#include "llm/message.h"

namespace kavrin::context {

// Distils one turn group into a warm entry, moves the oldest warm entries to cold and merges
// the oldest cold entries as the maxima require. False (nothing changed) for an empty group.
bool archive_turn_group(ContextLayers& layers, const std::vector<llm::Message>& group);
// The same for a run of messages held elsewhere.
bool archive_turn_span(ContextLayers& layers, std::span<const llm::Message> group);

// A merged cold goal keeps both ends of its range, the oldest goals and the newest: at most
// COLD_GOAL_MAX_CHARS characters, the cut middle marked with " … ".
void bound_cold_goal(std::string& goal);

// Appends the keywords of `text`: runs of letters, digits, "_" and "-" longer than 3 bytes,
// lower-cased, stop words dropped; then every pair of neighbouring CJK characters.
void extract_keywords(std::string_view text, std::vector<std::string>& out);

// Recall for the latest user message: archived entries matching at least two of their keywords
// (at most 8, warm newest first, then cold) leave the archive and are put in front of that
// message as a recall block. At most once per message. With `max_block_tokens`, the block stays
// within that many estimated tokens: entries that do not fit stay in the archive, and a first
// entry larger than that is cut. Whether the message changed.
bool promote_archived_context(ConversationContext& context, uint64_t max_block_tokens = 0);

events::LayerStats compute_layer_stats(const ContextLayers& layers,
                                       const std::vector<llm::Message>& messages, uint64_t limit);

}  // namespace kavrin::context
