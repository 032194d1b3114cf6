// The fixed texts of the system prompt, byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::context {

std::string_view identity_text();        // 347 bytes, ends in two LF
std::string_view how_to_call_block();    // 398 bytes with its heading
const std::string& rules_block();        // 6024 bytes, 96 lines ending in CR LF
std::string_view communication_block();  // 435 bytes
std::string_view desktop_block();        // the desktop of the build (Windows: 2225 bytes)

}  // namespace kavrin::context
