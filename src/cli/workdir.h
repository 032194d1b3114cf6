// The work dir as start-up sees it: read at each call, never cached.
#pragma once

#include <filesystem>
#include <string>

namespace kavrin::cli {

// The current directory, or "." when it cannot be read.
std::filesystem::path current_dir_or_dot();
// The current directory as text (invalid UTF-8 replaced), or "." when it cannot be read.
std::string current_dir_text();

}  // namespace kavrin::cli
