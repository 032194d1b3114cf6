// Making room in a request: a tool result larger than what the model's window has left is cut
// in the middle (its head and tail stay) behind a note that says how much was cut and why, so
// the next request still fits and the run goes on; older texts of the conversation are cut the
// same way when that is not enough. These work on the copy of the conversation that a request
// sends, never on the conversation itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "llm/message.h"

namespace kavrin::context {

// A tool message text cut to about `budget` estimated tokens. A JSON object keeps its shape:
// its longest strings are cut; any other text is cut as it stands. Unchanged when it fits.
std::string cut_tool_result_text(std::string_view text, uint64_t budget);

// Cuts the results of the newest tool batch (the tool messages after the last assistant
// message) until the conversation's estimate is at most `window`; the batch keeps at least
// `floor` tokens between its results. Whether anything was cut.
bool cut_newest_tool_results(std::vector<llm::Message>& messages, uint64_t window, uint64_t floor);

// A user or assistant text cut to about `budget` estimated tokens, head and tail kept behind a
// note. Unchanged when it fits.
std::string cut_message_text(std::string_view text, uint64_t budget);

// Cuts the older texts (everything but the system prompt, the latest user message and the
// newest tool batch) until the conversation's estimate is at most `window`: texts under an even
// share of the room left stay whole, the larger ones share the rest. Whether anything was cut.
bool cut_older_messages(std::vector<llm::Message>& messages, uint64_t window);

}  // namespace kavrin::context
