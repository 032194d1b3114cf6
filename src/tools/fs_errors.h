// System error texts for file-system failures, in one form across the tools.
#pragma once

#include <string>
#include <system_error>

namespace kavrin::tools {

// "No such file or directory (os error 2)" for system errors, each in its own category (an
// errno value is never read as a Windows code); the message otherwise.
std::string fs_error_text(const std::error_code& ec);

}  // namespace kavrin::tools
