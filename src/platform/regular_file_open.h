// Inside platform: the system's half of the regular-file reader (regular_file.h).
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/regular_file.h"

namespace kavrin::platform {

// "larger than N bytes".
base::Error too_large_error(const RegularFileLimits& limits);
// "has N hard links".
base::Error hard_links_error(unsigned long links);

// The descriptor of a regular file within the limits, opened without blocking on a FIFO and
// refused as anything else without reading a byte; its size in `size`. With `folder`, `path` is
// a name in that open folder and is opened relative to it.
base::Result<int> open_regular(const std::filesystem::path& path, const RegularFileLimits& limits,
                               size_t& size, const CheckedDir* folder = nullptr);
// The system's half of open_regular: every limit but `within`, which the portable half checks
// on the descriptor.
base::Result<int> open_regular_os(const std::filesystem::path& path,
                                  const RegularFileLimits& limits, size_t& size,
                                  const CheckedDir* folder);

}  // namespace kavrin::platform
