/*
 * Estimates a model's context window, the cost of a request and token counts from the model name
 * and the texts alone, without asking the service. Model names are lowercased and matched by
 * substring, and the first check that matches wins, so the order of the checks settles names that
 * would match more than one. estimate_text_tokens does the counting; estimate_message_tokens sums
 * it over content parts and tool calls, and estimate_messages_tokens sums that over a
 * conversation. answer_tokens and request_budget then split a window between the request and its
 * answer.
 */
#include "llm/model_facts.h"

#include <algorithm>

#include "base/utf8.h"

namespace kavrin::llm {

namespace {

bool has(const std::string& s, std::string_view needle) {
  return s.find(needle) != std::string::npos;
}

bool is_wide(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// An image costs a base of 85 plus one token per 256 bytes of its URL, counting only what follows
// the first comma, and that share is capped at 1024; e.g. a 2560-byte payload gives 85 + 10 = 95,
// and an empty URL gives 0.
uint64_t image_tokens(const std::string& url) {
  if (url.empty()) return 0;
  size_t comma = url.find(',');
  uint64_t len = comma == std::string::npos ? url.size() : url.size() - comma - 1;
  return 85 + std::min<uint64_t>(len / 256, 1024);
}

}  // namespace

uint64_t context_window_for_model(std::string_view model) {
  std::string m = base::ascii_lower(model);
  // Checks run in order: a name holding "deepseek" gets 64000 even if it also holds "gpt-4",
  // "gpt-4o" is tested before plain "gpt-4", and "o1" and "o3" match anywhere in the name.
  if (has(m, "deepseek")) return 64000;
  if (has(m, "gpt-4o") || has(m, "o1") || has(m, "o3")) return 128000;
  if (has(m, "gpt-4") || has(m, "claude")) return 100000;
  if (has(m, "32k")) return 32000;
  return 64000;
}

double estimate_cost(const UsageCounts& u, std::string_view model) {
  std::string m = base::ascii_lower(model);
  double in, out, hit;
  if (has(m, "deepseek")) {
    in = 0.5, out = 2.0, hit = 0.05;
  } else if (has(m, "gpt-5") || has(m, "o3") || has(m, "o4")) {
    in = 9.0, out = 72.0, hit = 0.9;
  } else if (has(m, "gpt-4")) {
    in = 7.2, out = 21.6, hit = 0.72;
  } else {
    in = 2.0, out = 12.0, hit = 0.2;
  }
  // When the usage carries any cache split, prompt_tokens is ignored: misses are billed at the
  // input rate and hits at the hit rate; e.g. at the last rates, 1000 misses, 3000 hits and 500
  // completion tokens cost (2000 + 600 + 6000) / 1e6 = 0.0086.
  uint64_t input = u.prompt_tokens, hits = 0;
  if (u.cache_hit_tokens + u.cache_miss_tokens != 0) {
    input = u.cache_miss_tokens;
    hits = u.cache_hit_tokens;
  }
  return (in * static_cast<double>(input) + hit * static_cast<double>(hits) +
          out * static_cast<double>(u.completion_tokens)) /
         1000000.0;
}

uint64_t estimate_text_tokens(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t wide = 0, narrow = 0;
  size_t i = 0;
  size_t slow_until = 0;  // the end of a block that holds a byte above ASCII
  while (i < text.size()) {
    // Blocks of plain ASCII are counted by two loops the compiler vectorises: a resumed
    // session's whole history passes through here.
    constexpr size_t kBlock = 64;
    if (i >= slow_until && text.size() - i >= kBlock) {
      const auto* p = reinterpret_cast<const unsigned char*>(text.data() + i);
      unsigned char high = 0;
      for (size_t k = 0; k < kBlock; ++k) high |= p[k];
      if ((high & 0x80) == 0) {
        size_t white = 0;
        for (size_t k = 0; k < kBlock; ++k)
          white += static_cast<size_t>((p[k] >= 0x09 && p[k] <= 0x0D) || p[k] == 0x20);
        narrow += kBlock - white;
        i += kBlock;
        continue;
      }
      // A block with any byte at or above 0x80 is counted one character at a time up to its end; a
      // code point that crosses that end just carries i past it.
      slow_until = i + kBlock;
    }
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      if ((b >= 0x09 && b <= 0x0D) || b == 0x20) continue;
      ++narrow;
      continue;
    }
    // Advances i past the whole multi-byte sequence.
    char32_t c = base::next_code_point(text, i);
    if (is_white(c)) continue;
    if (is_wide(c)) {
      ++wide;
    } else {
      ++narrow;
    }
  }
  // Each wide non-space code point is one token, and every four other non-space characters make
  // one, rounded up; "hello world" has 10 narrow characters, so (10 + 3) / 4 = 3. A non-empty text
  // of only spaces still counts 1.
  uint64_t n = wide + (narrow + 3) / 4;
  return n == 0 ? 1 : n;
}

uint64_t estimate_message_tokens(const Message& m) {
  uint64_t total = 0;
  if (auto* t = m.content.text_ptr()) {
    total += estimate_text_tokens(*t);
  } else {
    // The content is not in text form, so it holds a part list; the role and tool_call_id add
    // nothing to the count.
    for (const auto& p : *m.content.parts_ptr()) {
      if (auto* t = p.text_ptr()) {
        total += estimate_text_tokens(*t);
      } else {
        total += image_tokens(std::get<ContentPart::Image>(p.value).image_url.url);
      }
    }
  }
  if (m.tool_calls) {
    for (const auto& c : *m.tool_calls)
      total += estimate_text_tokens(c.function.name) + estimate_text_tokens(c.function.arguments);
  }
  return total;
}

uint64_t estimate_messages_tokens(const std::vector<Message>& messages) {
  uint64_t total = 0;
  for (const auto& m : messages) total += estimate_message_tokens(m);
  return total;
}

uint64_t answer_tokens(const std::optional<config::ModelParams>& sampling, uint64_t max_tokens) {
  return (sampling && sampling->max_tokens) ? *sampling->max_tokens : max_tokens;
}

uint64_t request_budget(uint64_t window, uint64_t answer_tokens) {
  // E.g. a 128000 window with no answer size set keeps 128000 - 16000 = 112000; asking for 100000
  // is capped at half the window, leaving 64000.
  uint64_t room = answer_tokens != 0 ? answer_tokens : window / 8;
  return window - std::min(room, window / 2);
}

}  // namespace kavrin::llm
