// Reading a file that a project folder supplies (ignore file, settings, memory file): only a
// regular file is read, so a FIFO or a link to a device (/dev/zero, a terminal) can neither
// block Kavrin nor make it read without end.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace kavrin::platform {

// The whole content of a regular file (links followed). Anything else is an error, found on
// the opened descriptor without reading a byte; the text is the system's, as read_file's.
base::Result<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace kavrin::platform
