// Reading only the start of a file, for tools that show a cut of a large file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace kavrin::platform {

// At most `max_bytes` bytes from the start of the file (fewer when it is shorter). The error
// carries the system's text, as read_file's does.
base::Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes);

}  // namespace kavrin::platform
