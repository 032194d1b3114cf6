#include "context/compaction.h"

#include <functional>
#include <span>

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

uint64_t soft_mark(uint64_t window) {
  return window * 70 / 100;
}
uint64_t hard_mark(uint64_t window) {
  return window * 85 / 100;
}

CompactionParams window_compaction_params(uint64_t window, uint64_t threshold) {
  CompactionParams p;
  p.threshold = threshold;
  p.keep_recent = KEEP_RECENT;
  p.kept_budget = window * 40 / 100;
  p.draft_budget = window * 15 / 100;
  return p;
}

bool clear_old_tool_results(ConversationContext& context, size_t keep) {
  auto& msgs = context.messages;
  if (keep == 0 || msgs.empty()) return false;
  // The results after the latest assistant message answer calls the model has not yet seen
  // answered: they are never cleared, however many they are.
  size_t unread_from = msgs.size();
  for (size_t i = msgs.size(); i-- > 0;) {
    if (msgs[i].role == llm::Role::Assistant) {
      unread_from = i + 1;
      break;
    }
  }
  size_t seen = 0;
  std::optional<size_t> newest_to_clear;
  for (size_t i = msgs.size(); i-- > 0;) {
    if (msgs[i].role != llm::Role::Tool) continue;
    if (++seen >= keep + 1 && i < unread_from) {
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
                                          uint64_t keep_recent, uint64_t kept_budget) {
  const uint64_t len = messages.size();
  std::optional<size_t> cut;
  if (len > keep_recent + 2) {
    if (keep_recent == 0) return static_cast<size_t>(len);
    size_t c = static_cast<size_t>(len - keep_recent);
    while (c > 1 && messages[c].role == llm::Role::Tool) --c;
    if (c > 1) cut = c;
  }
  if (kept_budget == 0) return cut;
  // The newest messages may alone be too large to keep: then fewer stay, but the latest user
  // message (the task in hand) always does.
  size_t latest_user = 0;
  for (size_t i = messages.size(); i-- > 1;) {
    if (messages[i].role == llm::Role::User) {
      latest_user = i;
      break;
    }
  }
  size_t c = cut.value_or(1);
  if (latest_user <= c) return cut;
  uint64_t kept = 0;
  for (size_t i = c; i < messages.size(); ++i) kept += llm::estimate_message_tokens(messages[i]);
  while (c < latest_user && kept > kept_budget) {
    kept -= llm::estimate_message_tokens(messages[c++]);
    while (c < latest_user && messages[c].role == llm::Role::Tool)
      kept -= llm::estimate_message_tokens(messages[c++]);
  }
  if (c <= 1) return std::nullopt;
  return c;
}

namespace {

void append_draft_entry(std::string& out, const llm::Message& m) {
  size_t limit = m.role == llm::Role::Tool ? 80
                 : is_summary_message(m)   ? PREVIOUS_SUMMARY_DRAFT_CHARS
                                           : 200;
  std::string_view text = message_text(m.content);
  std::string_view head = base::take_chars(text, limit);
  out += "[";
  out += draft_role_name(m.role);
  out += "] ";
  out += head;
  if (head.size() < text.size()) out += "…";
  out += "\n\n";
}

// The note on the condensed messages a bounded draft leaves out. The archive keeps only goals
// of their turns, and of a long history only the oldest and the newest: the note claims no more.
std::string left_out_note(size_t count, bool archived) {
  std::string note = "[… " + std::to_string(count) + " earlier messages are left out of this draft";
  if (archived) note += "; only the goals the context archive keeps stand for them";
  return note + "]\n\n";
}

// The draft within `budget` tokens: a previous summary first (its goals outlive this
// condensation), then the newest entries that fit, the older ones named by count.
std::string bounded_draft(const std::vector<llm::Message>& messages, size_t cut, uint64_t budget,
                          bool archived) {
  std::string head = "## Condensed Messages\n\n";
  size_t first = 1;
  if (cut > 1 && is_summary_message(messages[1])) {
    append_draft_entry(head, messages[1]);
    first = 2;
  }
  // Room is kept for the line that counts the messages left out.
  uint64_t used = llm::estimate_text_tokens(head) + 32;
  std::vector<std::string> newest;
  size_t oldest_kept = cut;
  for (size_t i = cut; i-- > first;) {
    std::string entry;
    append_draft_entry(entry, messages[i]);
    uint64_t t = llm::estimate_text_tokens(entry);
    if (used + t > budget) break;
    used += t;
    newest.push_back(std::move(entry));
    oldest_kept = i;
  }
  std::string out = std::move(head);
  if (oldest_kept > first) out += left_out_note(oldest_kept - first, archived);
  for (auto it = newest.rbegin(); it != newest.rend(); ++it) out += *it;
  return out;
}

}  // namespace

std::optional<CondensationDraft> build_condensation_draft(const std::vector<llm::Message>& messages,
                                                          const CompactionParams& params) {
  const uint64_t len = messages.size();
  // A size limit on the kept part may find a cut in a short list too.
  if (params.kept_budget == 0 && len <= params.keep_recent + 2) return std::nullopt;
  uint64_t estimate = llm::estimate_messages_tokens(messages);
  if (estimate <= params.threshold) return std::nullopt;
  auto cut = find_compaction_cut(messages, params.keep_recent, params.kept_budget);
  if (!cut) return std::nullopt;
  KLOG_INFO(kContextTarget, "compacting conversation context", {"estimated_tokens", estimate},
            {"msg_count", len}, {"compact_count", static_cast<uint64_t>(*cut - 1)});
  CondensationDraft d;
  d.cut = *cut;
  if (params.draft_budget != 0) {
    d.text = bounded_draft(messages, *cut, params.draft_budget, params.archived);
    return d;
  }
  d.text.reserve(256 * (*cut));
  d.text = "## Condensed Messages\n\n";
  for (size_t i = 1; i < *cut; ++i) append_draft_entry(d.text, messages[i]);
  return d;
}

namespace {

// Files the removed turns into `layers`; false, with `layers` half-filled, when `stopped`
// turned true first. Groups are runs of the removed messages, never copies: a resumed session
// may remove hundreds of megabytes at once.
bool archive_into(ContextLayers& layers, std::span<const llm::Message> removed,
                  const std::function<bool()>& stopped) {
  std::vector<std::pair<size_t, size_t>> groups;
  bool any_user = false;
  for (size_t i = 0; i < removed.size(); ++i) {
    if (removed[i].role == llm::Role::User) {
      if (any_user) groups.emplace_back(i, i);
      any_user = true;
    }
    if (groups.empty()) groups.emplace_back(i, i);
    groups.back().second = i + 1;
  }
  if (!any_user) return true;
  uint64_t archived = 0;
  for (auto [begin, end] : groups) {
    if (stopped && stopped()) return false;
    if (archive_turn_span(layers, removed.subspan(begin, end - begin))) ++archived;
  }
  if (archived > 0) {
    KLOG_INFO(kLayersTarget, "removed history layered into warm/cold",
              {"removed", static_cast<uint64_t>(removed.size())}, {"warm", archived},
              {"warm_entries", static_cast<uint64_t>(layers.warm.size())},
              {"cold_entries", static_cast<uint64_t>(layers.cold.size())});
  }
  return true;
}

}  // namespace

void apply_compaction(ConversationContext& context, size_t cut, const std::string& summary) {
  (void)apply_compaction_unless(context, cut, summary, {});
}

bool apply_compaction_unless(ConversationContext& context, size_t cut, const std::string& summary,
                             const std::function<bool()>& stopped) {
  auto& msgs = context.messages;
  if (msgs.empty() || cut < 1 || cut > msgs.size()) return false;
  // The archive is filled first, on a copy (it is small), so that a stop leaves the context
  // untouched.
  std::optional<ContextLayers> layers;
  if (context.layers_enabled && cut > 1) {
    layers = context.layers;
    std::span<const llm::Message> removed(msgs.data() + 1, cut - 1);
    if (!archive_into(*layers, removed, stopped)) return false;
  }
  if (stopped && stopped()) return false;
  std::vector<llm::Message> next;
  next.reserve(msgs.size() - cut + 2);
  next.push_back(std::move(msgs[0]));
  next.push_back(llm::Message::user(std::string(SUMMARY_HEAD) + summary));
  for (size_t i = cut; i < msgs.size(); ++i) next.push_back(std::move(msgs[i]));
  repair_tool_call_blocks(next);
  msgs = std::move(next);
  context.advance_epoch();
  if (layers) context.layers = std::move(*layers);
  return true;
}

void archive_removed_history(ConversationContext& context,
                             const std::vector<llm::Message>& removed) {
  (void)archive_into(context.layers, removed, {});
}

}  // namespace kavrin::context
