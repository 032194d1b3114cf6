#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "context/compaction.h"
#include "context/message_content.h"

namespace kavrin::context {

namespace {

constexpr const char* kRepairTarget = "kavrin::agent::context";
// Blocks up to this many calls or results are matched by linear scans, larger ones by hashing.
constexpr size_t kLinearLimit = 32;

// Merges each assistant message into an assistant message directly before it.
void merge_consecutive_assistants(std::vector<llm::Message>& msgs) {
  if (msgs.size() < 2) return;
  size_t w = 1;
  for (size_t r = 1; r < msgs.size(); ++r) {
    llm::Message& prev = msgs[w - 1];
    llm::Message& cur = msgs[r];
    if (prev.role == llm::Role::Assistant && cur.role == llm::Role::Assistant) {
      std::string_view add = message_text(cur.content);
      if (!add.empty()) {
        std::string& dst = first_text_mut(prev.content);
        if (!dst.empty()) dst += '\n';
        dst += add;
      }
      if (cur.tool_calls) {
        if (!prev.tool_calls) {
          prev.tool_calls = std::move(cur.tool_calls);
        } else {
          auto& calls = *prev.tool_calls;
          calls.insert(calls.end(), std::make_move_iterator(cur.tool_calls->begin()),
                       std::make_move_iterator(cur.tool_calls->end()));
        }
      }
      continue;
    }
    if (w != r) msgs[w] = std::move(cur);
    ++w;
  }
  msgs.resize(w);
}

// For each call of the block, the index of its result in `old`, or npos for a stub.
// `first`..`last` are the tool messages after the assistant message.
std::vector<size_t> match_block(const std::vector<llm::ToolCall>& calls,
                                const std::vector<llm::Message>& old, size_t first, size_t last) {
  constexpr size_t npos = static_cast<size_t>(-1);
  std::vector<size_t> assigned(calls.size(), npos);
  // The collected results: id -> index of the last result carrying it.
  std::vector<std::pair<std::string_view, size_t>> small;
  std::unordered_map<std::string_view, size_t> big;
  const bool hashed = (last - first) > kLinearLimit || calls.size() > kLinearLimit;
  for (size_t j = first; j < last; ++j) {
    if (!old[j].tool_call_id) continue;
    std::string_view id = *old[j].tool_call_id;
    if (hashed) {
      big[id] = j;
    } else {
      bool replaced = false;
      for (auto& e : small) {
        if (e.first == id) {
          e.second = j;
          replaced = true;
          break;
        }
      }
      if (!replaced) small.emplace_back(id, j);
    }
  }
  const size_t collected = hashed ? big.size() : small.size();

  // Distinct call ids, and how many of them have a result.
  size_t distinct_calls = 0;
  size_t answered = 0;
  std::unordered_set<std::string_view> call_set;
  auto find_result = [&](std::string_view id) -> size_t* {
    if (hashed) {
      auto it = big.find(id);
      return it == big.end() ? nullptr : &it->second;
    }
    for (auto& e : small)
      if (e.first == id) return &e.second;
    return nullptr;
  };
  for (size_t c = 0; c < calls.size(); ++c) {
    std::string_view id = calls[c].id;
    bool first_time;
    if (hashed) {
      first_time = call_set.insert(id).second;
    } else {
      first_time = true;
      for (size_t p = 0; p < c; ++p)
        if (calls[p].id == id) {
          first_time = false;
          break;
        }
    }
    size_t* slot = find_result(id);
    if (first_time) {
      ++distinct_calls;
      if (slot) ++answered;
    }
    if (slot && *slot != npos) {
      assigned[c] = *slot;
      *slot = npos;  // used once
    }
  }
  if (answered != distinct_calls || collected != answered) {
    KLOG_WARN(kRepairTarget, "repairing incomplete tool_calls block with stubs",
              {"expected", static_cast<uint64_t>(distinct_calls)},
              {"got", static_cast<uint64_t>(collected)},
              {"missing", static_cast<uint64_t>(distinct_calls - answered)});
  }
  return assigned;
}

// Whether the assistant message at `i` starts a block whose results, `i + 1` up to `last`,
// answer its calls exactly and in order (blocks of more than kLinearLimit calls never count
// as exact: the slow path sorts them out).
bool block_is_exact(const std::vector<llm::Message>& msgs, size_t i, size_t last) {
  const auto& calls = *msgs[i].tool_calls;
  bool exact = last - (i + 1) == calls.size() && calls.size() <= kLinearLimit;
  for (size_t c = 0; exact && c < calls.size(); ++c) {
    const auto& r = msgs[i + 1 + c];
    exact = r.tool_call_id && *r.tool_call_id == calls[c].id;
    for (size_t p = 0; exact && p < c; ++p) exact = calls[p].id != calls[c].id;
  }
  return exact;
}

}  // namespace

bool tool_call_blocks_intact(const std::vector<llm::Message>& messages) {
  size_t i = 0;
  while (i < messages.size()) {
    const llm::Message& m = messages[i];
    if (m.role == llm::Role::Tool) return false;  // a result outside any block
    if (m.role == llm::Role::Assistant && i > 0 && messages[i - 1].role == llm::Role::Assistant)
      return false;
    if (m.role != llm::Role::Assistant || !m.tool_calls || m.tool_calls->empty()) {
      ++i;
      continue;
    }
    size_t last = i + 1;
    while (last < messages.size() && messages[last].role == llm::Role::Tool) ++last;
    if (!block_is_exact(messages, i, last)) return false;
    i = last;
  }
  return true;
}

void repair_tool_call_blocks(std::vector<llm::Message>& messages) {
  // A sound history (every resumed one, as a rule) is left where it is: rebuilding a long
  // one would move every message into fresh memory.
  if (tool_call_blocks_intact(messages)) return;
  merge_consecutive_assistants(messages);
  if (messages.empty()) return;
  std::vector<llm::Message> old = std::move(messages);
  std::vector<llm::Message> out;
  out.reserve(old.size());
  size_t i = 0;
  while (i < old.size()) {
    llm::Message& m = old[i];
    if (m.role == llm::Role::Tool) {  // outside any block
      ++i;
      continue;
    }
    if (m.role != llm::Role::Assistant || !m.tool_calls || m.tool_calls->empty()) {
      out.push_back(std::move(m));
      ++i;
      continue;
    }
    size_t last = i + 1;
    while (last < old.size() && old[last].role == llm::Role::Tool) ++last;
    // Fast path: results exactly answering the calls in order.
    const auto& calls = *m.tool_calls;
    if (block_is_exact(old, i, last)) {
      for (size_t j = i; j < last; ++j) out.push_back(std::move(old[j]));
      i = last;
      continue;
    }
    std::vector<size_t> assigned = match_block(calls, old, i + 1, last);
    const size_t a = out.size();
    out.push_back(std::move(m));
    for (size_t c = 0; c < assigned.size(); ++c) {
      if (assigned[c] != static_cast<size_t>(-1)) {
        out.push_back(std::move(old[assigned[c]]));
      } else {
        std::string id = (*out[a].tool_calls)[c].id;  // copied: out may grow
        out.push_back(llm::Message::tool(std::move(id), STUB_TOOL_RESULT));
      }
    }
    i = last;
  }
  messages = std::move(out);
}

}  // namespace kavrin::context
