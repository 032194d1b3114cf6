// System error texts for file-system failures, in one form across the tools.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace kavrin::tools {

// "No such file or directory (os error 2)" for system errors, each in its own category (an
// errno value is never read as a Windows code); the message otherwise.
std::string fs_error_text(const std::error_code& ec);

// What a call that stopped on its way down said it had made: "no folder was made", "1 folder
// was made", "N folders were made".
std::string folders_made_text(uint64_t made);

}  // namespace kavrin::tools
