/*
 * Estimates token counts by character class: CJK characters count one each, other non-white-space
 * characters count a quarter rounded up, and image URLs are sized by their byte length. Message
 * and list totals are plain sums of these.
 */
#include "context/token_estimate.h"

#include <algorithm>

#include "base/utf8.h"

namespace kavrin::context {

namespace {

bool is_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

uint64_t image_tokens(const std::string& url) {
  if (url.empty()) return 0;
  size_t comma = url.find(',');
  uint64_t bytes = comma == std::string::npos ? url.size() : url.size() - comma - 1;
  // Example: a data URL with 2560 bytes after the comma gives 85 + 10 = 95. The cap of 1024 is
  // reached from 240384 payload bytes on.
  return std::min<uint64_t>(85 + bytes / 256, 1024);
}

}  // namespace

uint64_t estimate_text_tokens(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t cjk = 0;
  uint64_t other = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII white space: tab, LF, VT, FF, CR, space (and the separators 0x1C-0x1F are not).
      if (!(b == ' ' || (b >= 0x09 && b <= 0x0D))) ++other;
      ++i;
      continue;
    }
    // The loop relies on next_code_point moving i past the whole sequence it decodes.
    char32_t c = base::next_code_point(text, i);
    if (is_cjk(c)) {
      ++cjk;
    } else if (!base::is_unicode_white_space(c)) {
      ++other;
    }
  }
  // Example: "hello 世界" gives 2 CJK and 5 other, so 2 + (5+3)/4 = 4. Any non-empty
  // white-space-only text still returns 1.
  return std::max<uint64_t>(cjk + (other + 3) / 4, 1);
}

uint64_t estimate_message_tokens(const llm::Message& m) {
  uint64_t total = 0;
  if (const std::string* t = m.content.text_ptr()) {
    total += estimate_text_tokens(*t);
  } else {
    for (const auto& part : *m.content.parts_ptr()) {
      if (const std::string* t = part.text_ptr()) {
        total += estimate_text_tokens(*t);
      } else {
        total += image_tokens(std::get<llm::ContentPart::Image>(part.value).image_url.url);
      }
    }
  }
  // Only the name and the arguments of a call are counted; its id, its type, the tool_call_id and
  // the role add nothing.
  if (m.tool_calls) {
    for (const auto& call : *m.tool_calls) {
      total += estimate_text_tokens(call.function.name);
      total += estimate_text_tokens(call.function.arguments);
    }
  }
  return total;
}

uint64_t estimate_messages_tokens(const std::vector<llm::Message>& messages) {
  uint64_t total = 0;
  for (const auto& m : messages) total += estimate_message_tokens(m);
  return total;
}

}  // namespace kavrin::context
