// Internal to the Windows half: a file opened for reading as a CRT descriptor, shared so that
// a writer may replace it meanwhile.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace kavrin::platform::win {

// With `regular_only`, anything but a file on disk (a directory, a device, a pipe) is refused
// without reading a byte. Without `follow_link`, a link at the path is refused ("is a symbolic
// link"). The error text is the system's.
base::Result<int> open_read_fd(const std::filesystem::path& path, bool regular_only,
                               size_t* size = nullptr, bool follow_link = true);

}  // namespace kavrin::platform::win
