/*
 * Fits a request into the model's context window by cutting texts in the middle behind a note that
 * says how many bytes went. cut_middle builds one cut text, and largest_fitting_keep
 * binary-searches the most bytes that may stay while a measure of the whole result stays within a
 * budget. cut_tool_result_text applies that to the strings of a JSON object, longest first, and to
 * plain text otherwise. share_room divides a token room among candidate messages.
 * cut_newest_tool_results and cut_older_messages choose those candidates and that room from the
 * conversation's estimate.
 */
#include "context/window_fit.h"

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"
#include "context/message_content.h"
#include "llm/model_facts.h"

namespace kavrin::context {

namespace {

enum class CutWhat { ToolResult, Message };

// The note itself costs tokens, which is why the cut is measured as a whole, note included, and
// not by the bytes kept alone.
std::string result_cut_note(size_t cut, size_t total, CutWhat what) {
  return "\n\n[... " + std::to_string(cut) + " of " + std::to_string(total) +
         " bytes cut here: " + (what == CutWhat::ToolResult ? "the tool result" : "this message") +
         " did not fit the room left in the model's context window ...]\n\n";
}

// The text with its middle cut so that about `keep` bytes of it stay, half at each end.
std::string cut_middle(std::string_view s, size_t keep, CutWhat what = CutWhat::ToolResult) {
  if (keep >= s.size()) return std::string(s);
  // The head is rounded down and the tail's start rounded up to character boundaries, so no
  // multi-byte character is split and at most `keep` bytes stay. For example, a size of 10 and a
  // keep of 5 give a head of 2 and a tail from byte 7.
  size_t head = base::floor_char_boundary(s, keep / 2);
  size_t tail = base::ceil_char_boundary(s, s.size() - (keep - keep / 2));
  if (tail < head) tail = head;
  std::string out(s.substr(0, head));
  out += result_cut_note(tail - head, s.size(), what);
  out.append(s.substr(tail));
  return out;
}

// The most bytes of `s` that may stay for `measure` of the cut text to be within `budget`;
// none when even the note alone is over it. `s` itself is known not to fit.
template <class Measure>
std::optional<size_t> largest_fitting_keep(std::string_view s, uint64_t budget,
                                           const Measure& measure,
                                           CutWhat what = CutWhat::ToolResult) {
  // With a keep of 0 only the note is left; if even that is over the budget, nothing can fit.
  if (measure(cut_middle(s, 0, what)) > budget) return std::nullopt;
  // A keep of `fits` always fits and one of `over` never does, since the whole text is known not
  // to fit. The loop stops when they are neighbours, assuming the measure grows with the keep.
  size_t fits = 0, over = s.size();
  while (fits + 1 < over) {
    size_t mid = fits + (over - fits) / 2;
    if (measure(cut_middle(s, mid, what)) <= budget) {
      fits = mid;
    } else {
      over = mid;
    }
  }
  return fits;
}

void collect_strings(base::Json& j, std::vector<base::Json*>& out) {
  if (j.is_string()) {
    out.push_back(&j);
  } else if (j.is_structured()) {
    for (auto& child : j) collect_strings(child, out);
  }
}

uint64_t result_text_tokens(std::string_view text) {
  return llm::estimate_text_tokens(text);
}

}  // namespace

std::string cut_tool_result_text(std::string_view text, uint64_t budget) {
  if (result_text_tokens(text) <= budget) return std::string(text);
  // Text that is not a JSON object goes straight to the plain cut below.
  base::Json j = base::Json::parse(text, nullptr, false);
  std::string flat(text);
  if (j.is_object()) {
    std::vector<base::Json*> strings;
    collect_strings(j, strings);
    // Longest strings are tried first, and the stable sort keeps equal lengths in document order.
    // The pointers stay valid because only string values are replaced, never the tree's shape.
    std::stable_sort(strings.begin(), strings.end(), [](const base::Json* a, const base::Json* b) {
      return a->get_ref<const std::string&>().size() > b->get_ref<const std::string&>().size();
    });
    for (base::Json* s : strings) {
      // This is a copy, because measuring writes each trial cut into the tree.
      std::string original = s->get<std::string>();
      auto measure = [&](std::string cut) {
        *s = std::move(cut);
        return result_text_tokens(base::dump_json(j));
      };
      auto keep = largest_fitting_keep(original, budget, measure);
      *s = cut_middle(original, keep.value_or(0));
      if (keep) return base::dump_json(j);
    }
    // When every string is down to its note and the object is still over budget, its dump is cut
    // as plain text and loses its JSON shape.
    flat = base::dump_json(j);
  }
  auto keep = largest_fitting_keep(flat, budget, result_text_tokens);
  return cut_middle(flat, keep.value_or(0));
}

namespace {

// A message text that may give way, and its estimated tokens.
struct FitPart {
  size_t index;
  uint64_t tokens;
};

// Texts under an even share of `room` stay whole; the larger ones share what is left evenly,
// each cut head and tail behind its note. How many were cut.
size_t share_room(std::vector<llm::Message>& messages, std::vector<FitPart>& parts, uint64_t room) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const FitPart& a, const FitPart& b) { return a.tokens < b.tokens; });
  uint64_t left = room;
  size_t cut = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Each remaining part gets an even share of what is left. Sorted ascending, small texts stay
    // whole and leave more for the large ones. For example, a room of 900 and parts of 100, 500
    // and 800 keep 100 whole; the next two get shares of 400 each.
    uint64_t share = left / (parts.size() - i);
    if (parts[i].tokens <= share) {
      left -= parts[i].tokens;
      continue;
    }
    auto& m = messages[parts[i].index];
    const std::string& text = *m.content.text_ptr();
    m.content = llm::Content(m.role == llm::Role::Tool ? cut_tool_result_text(text, share)
                                                       : cut_message_text(text, share));
    // The estimate after the cut is subtracted, clamped so `left` cannot wrap when a note alone
    // exceeds its share.
    left -= std::min(left, result_text_tokens(*m.content.text_ptr()));
    ++cut;
  }
  return cut;
}

}  // namespace

bool cut_newest_tool_results(std::vector<llm::Message>& messages, uint64_t window, uint64_t floor) {
  size_t after = messages.size();
  while (after > 0 && messages[after - 1].role != llm::Role::Assistant) --after;
  if (after == 0) return false;
  std::vector<FitPart> batch;
  uint64_t batch_tokens = 0;
  for (size_t i = after; i < messages.size(); ++i) {
    if (messages[i].role != llm::Role::Tool || !messages[i].content.text_ptr()) continue;
    uint64_t t = result_text_tokens(message_text(messages[i].content));
    batch.push_back({i, t});
    batch_tokens += t;
  }
  // The total includes every message's full estimate, so `rest` is everything outside the batch's
  // result texts.
  uint64_t total = llm::estimate_messages_tokens(messages);
  if (batch.empty() || total <= window) return false;
  uint64_t rest = total - batch_tokens;
  // The floor keeps some room for the results even when the rest alone overflows: a window of 1000
  // with a rest of 1200 gives the floor.
  uint64_t room = std::max(window > rest ? window - rest : 0, floor);
  if (batch_tokens <= room) return false;

  size_t cut = share_room(messages, batch, room);
  // The request's own notes tell the model; this record is for the log.
  KLOG_INFO("kavrin::agent::context", "cut the newest tool results to fit the context window",
            {"cut", static_cast<uint64_t>(cut)}, {"window", window});
  return cut > 0;
}

std::string cut_message_text(std::string_view text, uint64_t budget) {
  if (result_text_tokens(text) <= budget) return std::string(text);
  auto keep = largest_fitting_keep(text, budget, result_text_tokens, CutWhat::Message);
  return cut_middle(text, keep.value_or(0), CutWhat::Message);
}

bool cut_older_messages(std::vector<llm::Message>& messages, uint64_t window) {
  size_t latest_user = 0;
  size_t newest_batch = messages.size();
  // Index 0 is never searched; if no user message is found, `latest_user` stays 0, which is
  // protected anyway.
  for (size_t i = messages.size(); i-- > 1;) {
    if (messages[i].role == llm::Role::User) {
      latest_user = i;
      break;
    }
  }
  while (newest_batch > 0 && messages[newest_batch - 1].role == llm::Role::Tool) --newest_batch;
  std::vector<FitPart> older;
  uint64_t older_tokens = 0;
  uint64_t total = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    uint64_t t = llm::estimate_message_tokens(m);
    total += t;
    // The first message, the latest user message, the newest batch, system messages and messages
    // without text never give way.
    if (i == 0 || i == latest_user || i >= newest_batch || m.role == llm::Role::System ||
        !m.content.text_ptr())
      continue;
    // Only the text gives way; the calls of an assistant message stay whole.
    uint64_t text_tokens = result_text_tokens(*m.content.text_ptr());
    older.push_back({i, text_tokens});
    older_tokens += text_tokens;
  }
  if (older.empty() || total <= window) return false;
  uint64_t rest = total - older_tokens;
  // No floor applies here: with a room of 0, every older text is cut down to its note.
  uint64_t left = window > rest ? window - rest : 0;
  if (older_tokens <= left) return false;

  size_t cut = share_room(messages, older, left);
  KLOG_INFO("kavrin::agent::context", "cut older messages of the request to fit the context window",
            {"cut", static_cast<uint64_t>(cut)}, {"window", window});
  return cut > 0;
}

}  // namespace kavrin::context
