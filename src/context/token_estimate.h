// The token estimate compaction sizes the conversation with. The model client is to offer the
// same figures; until it does, compaction uses these (same rules, same results).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "llm/message.h"

namespace kavrin::context {

// White space is not counted; each CJK character counts 1; all other characters together
// count their number divided by 4, rounded up. Empty text: 0; any other text at least 1.
uint64_t estimate_text_tokens(std::string_view text);

// Per message: its text or text parts; an image part 85 plus (URL bytes after the first ","
// / 256), at most 1024, 0 for an empty URL; per tool call its name and argument text.
uint64_t estimate_message_tokens(const llm::Message& message);
uint64_t estimate_messages_tokens(const std::vector<llm::Message>& messages);

}  // namespace kavrin::context
