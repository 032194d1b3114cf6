// The answer a driving program writes on standard input for one confirmation request of a
// stream-json run: {"type": "control_response", "id": ..., "allow": true|false}.
#pragma once

#include <string_view>

namespace kavrin::app {

// True only for an object whose "type" is "control_response", whose "id" is a string equal to
// `pending_id` byte for byte and whose "allow" is the boolean true. Anything else, a line that
// is no JSON included, is a refusal.
bool parse_control_response(std::string_view line, std::string_view pending_id);

}  // namespace kavrin::app
