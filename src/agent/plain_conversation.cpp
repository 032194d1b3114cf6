#include "agent/context_services.h"

#include <limits>

namespace kavrin::agent {

bool PlainConversation::clear_old_tool_results(size_t keep) {
  if (keep == 0 || messages_.empty()) return false;
  // The newest tool message past the `keep` newest ones; everything from there back is cleared.
  size_t seen = 0;
  std::optional<size_t> last_to_clear;
  for (size_t i = messages_.size(); i-- > 0;) {
    if (messages_[i].role != llm::Role::Tool) continue;
    if (++seen == keep + 1) {
      last_to_clear = i;
      break;
    }
  }
  if (!last_to_clear || *last_to_clear == 0) return false;
  bool changed = false;
  for (size_t i = 1; i <= *last_to_clear; ++i) {
    auto& m = messages_[i];
    if (m.role != llm::Role::Tool) continue;
    const std::string* text = m.content.text_ptr();
    if (text && *text == kClearedToolResultText) continue;
    m.content = llm::Content(std::string(kClearedToolResultText));
    changed = true;
  }
  return changed;
}

void PlainConversation::apply_compaction(size_t cut, const std::string& summary) {
  if (messages_.empty() || cut < 1 || cut > messages_.size()) return;
  std::vector<llm::Message> next;
  next.reserve(messages_.size() - cut + 2);
  next.push_back(std::move(messages_[0]));
  next.push_back(llm::Message::user(summary));
  for (size_t i = cut; i < messages_.size(); ++i) next.push_back(std::move(messages_[i]));
  messages_ = std::move(next);
  if (epoch_ != std::numeric_limits<uint32_t>::max()) ++epoch_;
}

}  // namespace kavrin::agent
