/*
 * Distils a removed turn group into a warm archive entry, ages warm entries into cold ones, merges
 * the oldest cold entries, and brings matching entries back into the latest user message.
 * archive_turn_span fills a CompressedTurn message by message according to role. It then enforces
 * warm_max by reducing the oldest warm entries into ColdEntry records at the end of cold, and
 * enforces cold_max by merging the first two cold entries into one at position 0.
 * promote_archived_context scores entries by keywords found in the lower-cased user text, renders
 * the hits into a marked block, removes them from the layers and prepends the block.
 * compute_layer_stats only estimates tokens per layer.
 */
#include "context/layer_archive.h"

#include <algorithm>
#include <array>

#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "context/message_content.h"
#include "llm/model_facts.h"

namespace kavrin::context {

using base::for_each_line;
using base::join;

namespace {

constexpr const char* kArchiveTarget = "kavrin::agent::layers";
// Cap on keywords per entry, kept both by keep_smallest_keyword and by sort_dedup_cut.
constexpr size_t kKeywordMax = 20;
// At most this many entries go into one recall block.
constexpr size_t kRecallMax = 8;
// Every recall block starts with this marker. Finding it in a user message means that message was
// already given a recall, which limits promotion to once per message.
constexpr std::string_view kRecallMarker = "[归档恢复]";

// Compared after lower-casing. Every one is at least 4 letters, since only runs longer than 3
// bytes reach this check.
constexpr std::array<std::string_view, 32> kStopWords = {
    "this",  "that",  "with",   "from",  "have", "been",  "were", "they", "their", "about", "which",
    "would", "could", "should", "there", "when", "where", "into", "also", "then",  "just",  "like",
    "over",  "than",  "them",   "some",  "only", "other", "more", "very", "much",  "such"};

// Code points in these ranges form the two-character keywords built at the end of visit_keywords.
bool is_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// ASCII is tested directly, so punctuation such as '.' or '/' splits a run. Other code points
// count when they are alphabetic or numeric.
bool is_keyword_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  }
  return base::unicode::is_alphabetic(c) || base::unicode::is_number(c);
}

// For lists that may be unsorted or too long, as after concatenating two cold entries' keywords.
// It sorts, removes duplicates and keeps the first 20 in byte order.
void sort_dedup_cut(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  if (v.size() > kKeywordMax) v.resize(kKeywordMax);
}

// Puts `k` into `v` (sorted, unique, the 20 smallest) when it belongs there. An entry keeps the
// 20 smallest keywords of all its texts, so a long text never piles up its every word.
void keep_smallest_keyword(std::vector<std::string>& v, std::string_view k) {
  // When the list is full, a word not smaller than the current largest could never get in, so it
  // is refused before the search.
  if (v.size() >= kKeywordMax && k >= v.back()) return;
  auto it = std::lower_bound(v.begin(), v.end(), k);
  if (it != v.end() && *it == k) return;
  v.insert(it, std::string(k));
  // Inserting into a full list pushed the old largest past the cap; dropping it keeps exactly 20.
  if (v.size() > kKeywordMax) v.pop_back();
}

// Lines split at LF, a CR before the LF dropped; no empty last line after a final LF.
// Non-empty pieces between runs of Unicode white space.
template <class F>
void for_each_word(std::string_view text, F f) {
  size_t i = 0;
  size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    size_t at = i;
    char32_t c = base::next_code_point(text, i);
    // A white-space code point ends the current word, if one is open, so runs of white space yield
    // no empty words.
    if (base::is_unicode_white_space(c)) {
      if (word_start != std::string_view::npos) f(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // Text that does not end in white space still emits its last word.
  if (word_start != std::string_view::npos) f(text.substr(word_start));
}

// Counts characters rather than bytes, so a multi-byte character is never split by the 120 or 80
// limits used below.
std::string first_chars(std::string_view s, size_t n) {
  return std::string(base::take_chars(s, n));
}

// Calls `sink` with each keyword of `text` in turn (see extract_keywords); the view lives only
// for the call.
template <class Sink>
void visit_keywords(std::string_view text, Sink&& sink) {
  // cjk collects views of every CJK code point in text order, independent of the runs. lower is
  // one buffer reused by every run.
  std::vector<std::string_view> cjk;
  std::string lower;
  size_t i = 0;
  size_t run_start = std::string_view::npos;
  auto end_run = [&](size_t end) {
    if (run_start == std::string_view::npos) return;
    std::string_view run = text.substr(run_start, end - run_start);
    run_start = std::string_view::npos;
    // Runs of 3 bytes or fewer are dropped. For example, "foo" is dropped, and so is a single
    // 3-byte CJK character, while "main" passes.
    if (run.size() <= 3) return;
    lower = base::to_lower(run);
    if (std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end()) return;
    // The sink sees a view into the reused buffer, valid only until the next run overwrites it.
    sink(std::string_view(lower));
  };
  while (i < text.size()) {
    size_t at = i;
    char32_t c = base::next_code_point(text, i);
    if (is_cjk(c)) cjk.push_back(text.substr(at, i - at));
    if (is_keyword_char(c)) {
      if (run_start == std::string_view::npos) run_start = at;
    } else {
      end_run(at);
    }
  }
  end_run(text.size());
  // Pairs neighbours in the cjk list, not in the text. For example, 上下文 gives 上下 and 下文, and 中a文
  // still gives 中文 because the 'a' between them was never collected.
  std::string pair;
  for (size_t k = 1; k < cjk.size(); ++k) {
    pair.assign(cjk[k - 1]);
    pair += cjk[k];
    sink(std::string_view(pair));
  }
}

// Caps on tool summaries, decisions and files are checked against the turn, so the limit of
// ENTRY_LIST_MAX holds across all assistant messages of one group.
void archive_assistant(CompressedTurn& turn, const llm::Message& m) {
  if (m.tool_calls) {
    for (const auto& call : *m.tool_calls)
      if (turn.tool_summaries.size() < ENTRY_LIST_MAX)
        turn.tool_summaries.push_back(call.function.name + " → …");
  }
  std::string_view text = message_text(m.content);
  for_each_line(text, [&](std::string_view line) {
    if (turn.decisions.size() >= ENTRY_LIST_MAX) return;
    std::string_view t = base::trim(line);
    // A decision is a trimmed line starting with "- ", "* " or "1. ". Other numbers such as "2. "
    // do not count. The line is kept with its marker and cut to 120 characters.
    bool decision = (t.size() >= 2 && (t.starts_with("- ") || t.starts_with("* "))) ||
                    (t.size() >= 3 && t.starts_with("1. "));
    if (decision) turn.decisions.push_back(first_chars(t, 120));
  });
  for_each_word(text, [&](std::string_view w) {
    if (turn.files.size() >= ENTRY_LIST_MAX) return;
    // Any word of at least 4 bytes that contains a dot and does not start with "http" is taken.
    // That includes "main.cpp", but also a sentence end such as "done.".
    if (w.size() >= 4 && w.find('.') != std::string_view::npos && !w.starts_with("http"))
      turn.files.push_back(first_chars(w, 80));
  });
  visit_keywords(text, [&](std::string_view k) { keep_smallest_keyword(turn.keywords, k); });
}

// Removes only the first matching list marker, after leading spaces, for display in a recall
// block.
std::string strip_decision_marker(std::string_view d) {
  std::string_view t = base::trim_start(d);
  for (std::string_view marker : {"- ", "* ", "1. "}) {
    if (t.starts_with(marker)) {
      t.remove_prefix(marker.size());
      break;
    }
  }
  return std::string(t);
}

// Each line after the goal appears only when its list is non-empty. Decisions are joined with "；"
// and files with "、".
std::string render_recalled(const CompressedTurn& t) {
  std::string out = "- 目标：" + t.user_goal;
  if (!t.decisions.empty()) {
    out += "\n- 决策：";
    for (size_t i = 0; i < t.decisions.size(); ++i) {
      if (i) out += "；";
      out += strip_decision_marker(t.decisions[i]);
    }
  }
  if (!t.tool_summaries.empty()) out += "\n- 工具摘要：" + join(t.tool_summaries, "；");
  if (!t.files.empty()) out += "\n- 相关文件：" + join(t.files, "、");
  return out;
}

// A keyword counts when it occurs anywhere in the lower-cased query as a substring. For example,
// "parser" matches "fix the parsers". Keywords of 2 bytes or fewer never count.
size_t matching_keywords(const std::vector<std::string>& keywords, const std::string& query) {
  size_t n = 0;
  for (const auto& k : keywords) {
    if (k.size() <= 2) continue;
    if (query.find(base::to_lower(k)) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

void bound_cold_goal(std::string& goal) {
  if (base::char_count(goal) <= COLD_GOAL_MAX_CHARS) return;
  // Both ends stay: the head holds the oldest goals of the range, the tail the newest. A later
  // merge cuts the same head again, so the oldest goal outlives any number of merges.
  constexpr std::string_view kGap = " … ";
  // kRoom is 997, so the head keeps 498 characters and the tail 499; with the 3-character gap the
  // result is exactly 1000 characters.
  constexpr size_t kRoom = COLD_GOAL_MAX_CHARS - 3;  // the gap's characters
  std::string bounded(base::take_chars(goal, kRoom / 2));
  bounded += kGap;
  bounded += base::last_chars(goal, kRoom - kRoom / 2);
  goal = std::move(bounded);
}

// Unlike archiving, this keeps every keyword in visiting order, with duplicates and no cap.
void extract_keywords(std::string_view text, std::vector<std::string>& out) {
  visit_keywords(text, [&](std::string_view k) { out.emplace_back(k); });
}

bool archive_turn_group(ContextLayers& layers, const std::vector<llm::Message>& group) {
  return archive_turn_span(layers, std::span<const llm::Message>(group));
}

bool archive_turn_span(ContextLayers& layers, std::span<const llm::Message> group) {
  // A group holding only system messages still adds an empty warm entry and returns true.
  if (group.empty()) return false;
  CompressedTurn turn;
  for (const auto& m : group) {
    switch (m.role) {
      case llm::Role::System:
        break;
      case llm::Role::User: {
        std::string_view text = message_text(m.content);
        // A later user message in the same group replaces the goal, while keywords from every user
        // message accumulate.
        turn.user_goal = first_chars(text, 200);
        visit_keywords(text, [&](std::string_view k) { keep_smallest_keyword(turn.keywords, k); });
        break;
      }
      case llm::Role::Assistant:
        archive_assistant(turn, m);
        break;
      case llm::Role::Tool: {
        std::string_view text = message_text(m.content);
        // Only the first line of a tool result becomes a summary, with a CR before its LF removed
        // and cut to 120 characters. An empty first line adds nothing.
        if (text.empty()) break;
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
          line.remove_suffix(1);
        std::string cut = first_chars(line, 120);
        if (!cut.empty() && turn.tool_summaries.size() < ENTRY_LIST_MAX)
          turn.tool_summaries.push_back(std::move(cut));
        break;
      }
    }
  }
  sort_dedup_cut(turn.keywords);
  layers.warm.push_back(std::move(turn));

  // Over warm_max, the oldest warm entries move to the end of cold, keeping the goal, the first
  // decision (or "(no conclusion)") and the keywords. Tool summaries, files and the other
  // decisions are dropped.
  while (layers.warm.size() > layers.warm_max) {
    CompressedTurn& oldest = layers.warm.front();
    ColdEntry e;
    e.goal = std::move(oldest.user_goal);
    e.conclusion = oldest.decisions.empty() ? "(no conclusion)" : oldest.decisions.front();
    e.keywords = std::move(oldest.keywords);
    layers.cold.push_back(std::move(e));
    layers.warm.erase(layers.warm.begin());
  }
  // Over cold_max, the first two cold entries merge into one at position 0. With the defaults, a
  // 21st entry causes one merge: 21 minus 2 plus 1 gives 20. The size check stops the loop when
  // cold_max is below 2.
  while (layers.cold.size() > layers.cold_max && layers.cold.size() >= 2) {
    ColdEntry a = std::move(layers.cold[0]);
    ColdEntry b = std::move(layers.cold[1]);
    layers.cold.erase(layers.cold.begin(), layers.cold.begin() + 2);
    ColdEntry merged;
    // The merged goal reads older then newer, joined with "; ", and the conclusion is the newer
    // one's.
    merged.goal = std::move(a.goal);
    merged.goal += "; ";
    merged.goal += b.goal;
    bound_cold_goal(merged.goal);
    merged.conclusion = std::move(b.conclusion);
    merged.keywords = std::move(a.keywords);
    merged.keywords.insert(merged.keywords.end(), b.keywords.begin(), b.keywords.end());
    sort_dedup_cut(merged.keywords);
    layers.cold.insert(layers.cold.begin(), std::move(merged));
  }
  return true;
}

// Returns false without changes when there is no user message, when the message already has a
// marker, when layers are disabled or empty, or when the text is blank.
bool promote_archived_context(ConversationContext& context, uint64_t max_block_tokens) {
  auto& msgs = context.messages;
  auto it = std::find_if(msgs.rbegin(), msgs.rend(),
                         [](const llm::Message& m) { return m.role == llm::Role::User; });
  if (it == msgs.rend()) return false;
  llm::Message& latest = *it;
  if (contains_text(latest.content, kRecallMarker)) return false;
  auto& layers = context.layers;
  if (!context.layers_enabled || (layers.warm.empty() && layers.cold.empty())) return false;
  std::string_view text = message_text(latest.content);
  if (base::is_blank(text)) return false;
  std::string query = base::to_lower(text);

  // An entry is a hit when at least two of its keywords occur in the query.
  std::vector<size_t> warm_hits;
  std::vector<size_t> cold_hits;
  for (size_t i = 0; i < layers.warm.size(); ++i)
    if (matching_keywords(layers.warm[i].keywords, query) >= 2) warm_hits.push_back(i);
  for (size_t i = 0; i < layers.cold.size(); ++i)
    if (matching_keywords(layers.cold[i].keywords, query) >= 2) cold_hits.push_back(i);

  std::string block(kRecallMarker);
  block += "\n以下是先前归档的上下文摘要，供继续该任务时参考。\n\n";
  // The header's estimate plus one counts against the cap from the start, the same way each
  // rendering adds its estimate plus one.
  const uint64_t head_tokens = llm::estimate_text_tokens(block) + 1;
  uint64_t used = head_tokens;
  bool full = false;
  size_t taken = 0;
  // Whether the rendering goes into the block: within the cap, or cut to it when it is the
  // first. An entry left out stays in the archive.
  auto admit = [&](std::string rendering) {
    // A cap of 0 means no limit, and no token estimates are made.
    if (max_block_tokens != 0) {
      uint64_t t = llm::estimate_text_tokens(rendering) + 1;
      // Once an entry does not fit, full stops both loops. A first entry is still taken, cut to
      // the room left. For example, with a cap of 100 and 30 used, it keeps 69 characters plus
      // "…".
      if (used + t > max_block_tokens) {
        full = true;
        if (taken > 0) return false;
        size_t room = max_block_tokens > used + 1 ? max_block_tokens - used - 1 : 0;
        rendering = std::string(base::take_chars(rendering, room)) + "…";
      }
      used += t;
    }
    if (taken++ > 0) block += "\n";
    block += rendering;
    return true;
  };
  std::vector<size_t> warm_taken;
  std::vector<size_t> cold_taken;
  // Hits are visited from the highest index down, so newer warm entries come first, followed by
  // cold entries from the end of the list.
  for (auto p = warm_hits.rbegin(); p != warm_hits.rend() && taken < kRecallMax && !full; ++p)
    if (admit(render_recalled(layers.warm[*p]))) warm_taken.push_back(*p);
  for (auto p = cold_hits.rbegin(); p != cold_hits.rend() && taken < kRecallMax && !full; ++p) {
    const ColdEntry& c = layers.cold[*p];
    CompressedTurn t;
    t.user_goal = c.goal;
    t.decisions.push_back(c.conclusion);
    if (admit(render_recalled(t))) cold_taken.push_back(*p);
  }
  // When nothing was admitted, the layers and the message stay as they were.
  if (taken == 0) return false;
  // The positions were visited newest first: erasing in that order keeps the others valid.
  for (size_t p : warm_taken)
    layers.warm.erase(layers.warm.begin() + static_cast<std::ptrdiff_t>(p));
  for (size_t p : cold_taken)
    layers.cold.erase(layers.cold.begin() + static_cast<std::ptrdiff_t>(p));
  // Hits that were not admitted remain in the layers; the log reports both counts.
  KLOG_INFO(kArchiveTarget, "promoted archived context into hot",
            {"warm", static_cast<uint64_t>(warm_hits.size())},
            {"cold", static_cast<uint64_t>(cold_hits.size())},
            {"promoted", static_cast<uint64_t>(taken)},
            {"warm_entries", static_cast<uint64_t>(layers.warm.size())},
            {"cold_entries", static_cast<uint64_t>(layers.cold.size())});
  block += "\n\n";
  // The block goes before the message's own text, ending in a blank line, and its marker prevents
  // a second promotion of this message.
  prepend_text(latest.content, block);
  return true;
}

// Warm tokens count goals, tool summaries and decisions, but not files or keywords. Cold tokens
// count the goal and the conclusion. Hot tokens use the estimate for the messages themselves.
events::LayerStats compute_layer_stats(const ContextLayers& layers,
                                       const std::vector<llm::Message>& messages, uint64_t limit) {
  events::LayerStats s;
  s.hot_msgs = messages.size();
  s.warm_entries = layers.warm.size();
  s.cold_entries = layers.cold.size();
  s.hot_tokens = llm::estimate_messages_tokens(messages);
  for (const auto& t : layers.warm) {
    s.warm_tokens += llm::estimate_text_tokens(t.user_goal);
    for (const auto& x : t.tool_summaries) s.warm_tokens += llm::estimate_text_tokens(x);
    for (const auto& x : t.decisions) s.warm_tokens += llm::estimate_text_tokens(x);
  }
  for (const auto& c : layers.cold)
    s.cold_tokens += llm::estimate_text_tokens(c.goal) + llm::estimate_text_tokens(c.conclusion);
  s.total_tokens = s.hot_tokens + s.warm_tokens + s.cold_tokens;
  s.limit = limit;
  return s;
}

}  // namespace kavrin::context
