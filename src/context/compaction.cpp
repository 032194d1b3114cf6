#include "context/compaction.h"

#include "base/log.h"
#include "base/utf8.h"
#include "context/layer_archive.h"
#include "context/message_content.h"
#include "llm/model_facts.h"

namespace kavrin::context {

namespace {

constexpr const char* kContextTarget = "kavrin::agent::context";
constexpr const char* kLayersTarget = "kavrin::agent::layers";

const char* draft_role_name(llm::Role r) {
  switch (r) {
    case llm::Role::System:
      return "System";
    case llm::Role::User:
      return "User";
    case llm::Role::Assistant:
      return "Assistant";
    case llm::Role::Tool:
      return "Tool";
  }
  return "User";
}

}  // namespace

bool is_summary_message(const llm::Message& message) {
  return message.role == llm::Role::User && message_text(message.content).starts_with(SUMMARY_HEAD);
}

size_t drop_oldest_messages(std::vector<llm::Message>& messages, uint64_t window) {
  if (messages.size() < 2) return 0;
  uint64_t estimate = llm::estimate_messages_tokens(messages);
  if (estimate <= window) return 0;
  size_t first = 1;
  if (first < messages.size() && is_summary_message(messages[first])) ++first;
  // The units that may go, oldest first: an assistant message with its results, or one other
  // message. The user's own messages are never one of them.
  std::vector<std::pair<size_t, size_t>> units;
  for (size_t i = first; i < messages.size();) {
    size_t next = i + 1;
    if (messages[i].role == llm::Role::Assistant && messages[i].tool_calls)
      while (next < messages.size() && messages[next].role == llm::Role::Tool) ++next;
    if (messages[i].role != llm::Role::User) units.emplace_back(i, next);
    i = next;
  }
  // The newest call block stays: its results are what the next request is about.
  if (!units.empty() && messages[units.back().first].tool_calls) units.pop_back();
  std::vector<bool> gone(messages.size(), false);
  size_t dropped = 0;
  for (auto [begin, end] : units) {
    if (estimate <= window) break;
    estimate -= llm::estimate_messages_tokens(
        std::vector<llm::Message>(messages.begin() + static_cast<std::ptrdiff_t>(begin),
                                  messages.begin() + static_cast<std::ptrdiff_t>(end)));
    for (size_t i = begin; i < end; ++i) gone[i] = true;
    dropped += end - begin;
  }
  if (dropped == 0) return 0;
  std::vector<llm::Message> kept;
  kept.reserve(messages.size() - dropped);
  for (size_t i = 0; i < messages.size(); ++i)
    if (!gone[i]) kept.push_back(std::move(messages[i]));
  messages = std::move(kept);
  KLOG_WARN(kContextTarget, "dropped oldest messages to fit the context window",
            {"dropped", static_cast<uint64_t>(dropped)}, {"window", window});
  return dropped;
}

uint64_t soft_mark(uint64_t window) {
  return window * 70 / 100;
}
uint64_t hard_mark(uint64_t window) {
  return window * 85 / 100;
}

bool clear_old_tool_results(ConversationContext& context, size_t keep) {
  auto& msgs = context.messages;
  if (keep == 0 || msgs.empty()) return false;
  size_t seen = 0;
  std::optional<size_t> newest_to_clear;
  for (size_t i = msgs.size(); i-- > 0;) {
    if (msgs[i].role != llm::Role::Tool) continue;
    if (++seen == keep + 1) {
      newest_to_clear = i;
      break;
    }
  }
  if (!newest_to_clear || *newest_to_clear == 0) return false;
  bool changed = false;
  for (size_t i = 1; i <= *newest_to_clear; ++i) {
    auto& m = msgs[i];
    if (m.role != llm::Role::Tool) continue;
    if (message_text(m.content) == CLEARED_TOOL_RESULT) continue;
    m.content = llm::Content(std::string(CLEARED_TOOL_RESULT));
    changed = true;
  }
  return changed;
}

std::optional<size_t> find_compaction_cut(const std::vector<llm::Message>& messages,
                                          uint64_t keep_recent) {
  const uint64_t len = messages.size();
  if (len <= keep_recent + 2) return std::nullopt;
  if (keep_recent == 0) return static_cast<size_t>(len);
  size_t cut = static_cast<size_t>(len - keep_recent);
  while (cut > 1 && messages[cut].role == llm::Role::Tool) --cut;
  if (cut == 1) return std::nullopt;
  return cut;
}

std::optional<CondensationDraft> build_condensation_draft(const std::vector<llm::Message>& messages,
                                                          const CompactionParams& params) {
  const uint64_t len = messages.size();
  if (len <= params.keep_recent + 2) return std::nullopt;
  uint64_t estimate = llm::estimate_messages_tokens(messages);
  if (estimate <= params.threshold) return std::nullopt;
  auto cut = find_compaction_cut(messages, params.keep_recent);
  if (!cut) return std::nullopt;
  KLOG_INFO(kContextTarget, "compacting conversation context", {"estimated_tokens", estimate},
            {"msg_count", len}, {"compact_count", static_cast<uint64_t>(*cut - 1)});
  CondensationDraft d;
  d.cut = *cut;
  d.text.reserve(256 * (*cut));
  d.text = "## Condensed Messages\n\n";
  for (size_t i = 1; i < *cut; ++i) {
    const auto& m = messages[i];
    size_t limit = m.role == llm::Role::Tool ? 80
                   : is_summary_message(m)   ? PREVIOUS_SUMMARY_DRAFT_CHARS
                                             : 200;
    std::string_view text = message_text(m.content);
    std::string_view head = base::take_chars(text, limit);
    d.text += "[";
    d.text += draft_role_name(m.role);
    d.text += "] ";
    d.text += head;
    if (head.size() < text.size()) d.text += "…";
    d.text += "\n\n";
  }
  return d;
}

void apply_compaction(ConversationContext& context, size_t cut, const std::string& summary) {
  auto& msgs = context.messages;
  if (msgs.empty() || cut < 1 || cut > msgs.size()) return;
  std::vector<llm::Message> removed(std::make_move_iterator(msgs.begin() + 1),
                                    std::make_move_iterator(msgs.begin() + cut));
  std::vector<llm::Message> next;
  next.reserve(msgs.size() - cut + 2);
  next.push_back(std::move(msgs[0]));
  next.push_back(llm::Message::user(std::string(SUMMARY_HEAD) + summary));
  for (size_t i = cut; i < msgs.size(); ++i) next.push_back(std::move(msgs[i]));
  repair_tool_call_blocks(next);
  msgs = std::move(next);
  context.advance_epoch();
  if (context.layers_enabled && !removed.empty()) archive_removed_history(context, removed);
}

void archive_removed_history(ConversationContext& context,
                             const std::vector<llm::Message>& removed) {
  bool any_user = false;
  std::vector<std::vector<llm::Message>> groups;
  for (const auto& m : removed) {
    if (m.role == llm::Role::User) {
      if (any_user) groups.emplace_back();
      any_user = true;
    }
    if (groups.empty()) groups.emplace_back();
    groups.back().push_back(m);
  }
  if (!any_user) return;
  uint64_t archived = 0;
  for (const auto& g : groups) {
    if (archive_turn_group(context.layers, g)) ++archived;
  }
  if (archived > 0) {
    KLOG_INFO(kLayersTarget, "removed history layered into warm/cold",
              {"removed", static_cast<uint64_t>(removed.size())}, {"warm", archived},
              {"warm_entries", static_cast<uint64_t>(context.layers.warm.size())},
              {"cold_entries", static_cast<uint64_t>(context.layers.cold.size())});
  }
}

}  // namespace kavrin::context
