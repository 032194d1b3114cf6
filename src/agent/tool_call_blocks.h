// A cheap test that a message list needs no tool-call repair, so the loop can keep its token
// count of the list instead of estimating the whole conversation again.
#pragma once

#include <vector>

#include "llm/message.h"

namespace kavrin::agent {

// True only when the repair of tool-call blocks would leave the list as it is: no two
// assistant messages in a row, no tool message outside a block, and every assistant message
// with calls followed by exactly one result per call, in call order, the call ids distinct.
// False may also mean "not sure".
bool tool_call_blocks_intact(const std::vector<llm::Message>& messages);

}  // namespace kavrin::agent
