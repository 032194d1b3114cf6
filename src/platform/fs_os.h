// Inside platform: the system half of write_file_atomic.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/fs.h"

namespace kavrin::platform {

// Writes `path` (links already followed as `opts` says) through a temporary sibling in `dir`.
base::Result<void> write_file_atomic_at(const std::filesystem::path& path,
                                        const std::filesystem::path& dir, std::string_view data,
                                        const AtomicWriteOptions& opts);

}  // namespace kavrin::platform
