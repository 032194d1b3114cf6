#include "agent/tool_call_blocks.h"

#include <string_view>
#include <unordered_set>

namespace kavrin::agent {

bool tool_call_blocks_intact(const std::vector<llm::Message>& messages) {
  size_t i = 0;
  while (i < messages.size()) {
    const llm::Message& m = messages[i];
    if (m.role == llm::Role::Tool) return false;  // a result outside any block
    if (m.role == llm::Role::Assistant && i > 0 && messages[i - 1].role == llm::Role::Assistant) {
      return false;
    }
    if (m.role != llm::Role::Assistant || !m.tool_calls || m.tool_calls->empty()) {
      ++i;
      continue;
    }
    const auto& calls = *m.tool_calls;
    std::unordered_set<std::string_view> ids;
    for (size_t c = 0; c < calls.size(); ++c) {
      if (!ids.insert(calls[c].id).second) return false;
      size_t r = i + 1 + c;
      if (r >= messages.size() || messages[r].role != llm::Role::Tool) return false;
      if (!messages[r].tool_call_id || *messages[r].tool_call_id != calls[c].id) return false;
    }
    i += 1 + calls.size();
    // An assistant message right after the block merges into nothing (a tool result stands
    // between), but a further result would be one too many.
    if (i < messages.size() && messages[i].role == llm::Role::Tool) return false;
  }
  return true;
}

}  // namespace kavrin::agent
