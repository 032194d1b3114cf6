// Making room for the newest tool results: a result larger than what the model's window has
// left is cut in the middle (its head and tail stay) behind a note that says how much was cut
// and why, so the next request still fits and the run goes on.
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

}  // namespace kavrin::context
