// The single line a status-line command's output is shown as.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::context {

// A JSON object's string "text" member (trimmed), else the non-blank trimmed lines joined
// with " · "; empty when nothing is left.
std::string statusline_display_text(std::string_view output);

}  // namespace kavrin::context
