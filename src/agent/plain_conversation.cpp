/*
 * Shrinks and repairs a conversation's message list in place. Old tool results are replaced by a
 * fixed placeholder text, and a prefix can be swapped for one summary message; neither of these
 * touches message 0. repair_tool_call_list first merges runs of assistant messages, then rebuilds
 * each block so that every call of an assistant message is followed by exactly one tool message
 * for it, in call order.
 */
#include <limits>
#include <map>
#include <set>

#include "agent/context_services.h"
#include "base/log.h"

namespace kavrin::agent {

bool PlainConversation::clear_old_tool_results(size_t keep) {
  // A keep of zero clears nothing rather than everything.
  if (keep == 0 || messages_.empty()) return false;
  // The newest tool message past the `keep` newest ones; everything from there back is cleared.
  size_t seen = 0;
  std::optional<size_t> last_to_clear;
  // Counts tool messages from the newest back. Example: with six tool messages and keep 2, the
  // walk stops at the third newest, and that one and all older tool messages are cleared.
  for (size_t i = messages_.size(); i-- > 0;) {
    if (messages_[i].role != llm::Role::Tool) continue;
    if (++seen == keep + 1) {
      last_to_clear = i;
      break;
    }
  }
  // Fewer than keep + 1 tool messages, or the one found sitting at index 0, leave the list as it
  // is; the loop below starts at 1, so message 0 is never rewritten.
  if (!last_to_clear || *last_to_clear == 0) return false;
  bool changed = false;
  for (size_t i = 1; i <= *last_to_clear; ++i) {
    auto& m = messages_[i];
    if (m.role != llm::Role::Tool) continue;
    const std::string* text = m.content.text_ptr();
    // Results that are already cleared are skipped, so repeating a call with the same keep reports
    // no change.
    if (text && *text == kClearedToolResultText) continue;
    m.content = llm::Content(std::string(kClearedToolResultText));
    changed = true;
  }
  return changed;
}

void PlainConversation::apply_compaction(size_t cut, const std::string& summary) {
  // cut is the index of the first message kept after the head. Example: 10 messages with cut 4
  // give the head, the summary and messages 4 to 9, eight in all; a cut equal to the size keeps
  // only the head and the summary.
  if (messages_.empty() || cut < 1 || cut > messages_.size()) return;
  std::vector<llm::Message> next;
  next.reserve(messages_.size() - cut + 2);
  next.push_back(std::move(messages_[0]));
  next.push_back(llm::Message::user(summary));
  for (size_t i = cut; i < messages_.size(); ++i) next.push_back(std::move(messages_[i]));
  messages_ = std::move(next);
  // The epoch counts compactions and stops at the largest uint32_t value instead of wrapping to 0.
  if (epoch_ != std::numeric_limits<uint32_t>::max()) ++epoch_;
}

}  // namespace kavrin::agent

namespace kavrin::agent {

namespace {

bool has_calls(const llm::Message& m) {
  // An assistant message with an empty call list counts as a plain message.
  return m.role == llm::Role::Assistant && m.tool_calls && !m.tool_calls->empty();
}

// The text of a message (the text form, or its first text part).
std::string message_text(const llm::Message& m) {
  auto t = m.content.first_text();
  return t ? std::string(*t) : std::string();
}

// Joins with a newline unless the target text is empty. In the parts form the first text part
// grows, and a message with no text part gets the text as a new first part.
void append_text(llm::Message& m, const std::string& more) {
  if (std::string* t = std::get_if<std::string>(&m.content.value)) {
    if (!t->empty()) t->push_back('\n');
    *t += more;
    return;
  }
  auto& parts = std::get<std::vector<llm::ContentPart>>(m.content.value);
  for (auto& p : parts) {
    if (auto* pt = std::get_if<llm::ContentPart::Text>(&p.value)) {
      if (!pt->text.empty()) pt->text.push_back('\n');
      pt->text += more;
      return;
    }
  }
  parts.insert(parts.begin(), llm::ContentPart::text(more));
}

}  // namespace

void repair_tool_call_list(std::vector<llm::Message>& messages) {
  // Consecutive assistant messages merge into the first: texts are joined by a newline and calls
  // appended in order, so each block has a single assistant message.
  if (messages.size() >= 2) {
    std::vector<llm::Message> merged;
    merged.reserve(messages.size());
    for (auto& m : messages) {
      if (!merged.empty() && m.role == llm::Role::Assistant &&
          merged.back().role == llm::Role::Assistant) {
        auto& prev = merged.back();
        std::string text = message_text(m);
        if (!text.empty()) append_text(prev, text);
        if (m.tool_calls) {
          if (!prev.tool_calls) {
            prev.tool_calls = std::move(m.tool_calls);
          } else {
            for (auto& c : *m.tool_calls) prev.tool_calls->push_back(std::move(c));
          }
        }
        continue;
      }
      merged.push_back(std::move(m));
    }
    messages = std::move(merged);
  }

  std::vector<llm::Message> out;
  out.reserve(messages.size());
  size_t i = 0;
  while (i < messages.size()) {
    llm::Message& m = messages[i];
    // Tool messages reached here answer no assistant call list and are dropped.
    if (m.role == llm::Role::Tool) {  // outside any block
      ++i;
      continue;
    }
    if (!has_calls(m)) {
      out.push_back(std::move(m));
      ++i;
      continue;
    }
    // A block: the assistant message and the tool messages right after it.
    size_t j = i + 1;
    std::map<std::string, llm::Message> results;
    while (j < messages.size() && messages[j].role == llm::Role::Tool) {
      // Results without a call id are dropped; for a repeated id the later result wins.
      if (messages[j].tool_call_id) {
        std::string id = *messages[j].tool_call_id;
        results.insert_or_assign(std::move(id), std::move(messages[j]));
      }
      ++j;
    }
    std::set<std::string> expected;
    for (const auto& c : *m.tool_calls) expected.insert(c.id);
    size_t missing = 0;
    // same stays true only if the ids match as sets; results for ids that were not asked for count
    // toward got but are never emitted.
    bool same = expected.size() == results.size();
    for (const auto& id : expected) {
      if (!results.count(id)) {
        ++missing;
        same = false;
      }
    }
    if (!same) {
      KLOG_WARN("kavrin::agent::context", "repairing incomplete tool_calls block with stubs",
                {"expected", expected.size()}, {"got", results.size()}, {"missing", missing});
    }
    // Copied because m is moved into out on the next line.
    std::vector<llm::ToolCall> calls = *m.tool_calls;
    out.push_back(std::move(m));
    for (const auto& c : calls) {
      auto it = results.find(c.id);
      if (it != results.end()) {
        out.push_back(std::move(it->second));
        results.erase(it);
      } else {
        // A call without a result gets a stub message. A call id listed twice gets the result the
        // first time and a stub the second, since the found result is erased.
        out.push_back(llm::Message::tool(c.id, kMissingToolResultText));
      }
    }
    i = j;
  }
  messages = std::move(out);
}

void PlainConversation::repair_tool_call_blocks() {
  repair_tool_call_list(messages_);
}

}  // namespace kavrin::agent
