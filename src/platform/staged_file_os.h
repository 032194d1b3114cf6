// Inside platform: the system calls of StagedFile. Its descriptor slot holds a file
// descriptor on POSIX and the file's handle on Windows.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace kavrin::platform {

// Creates `path` only where nothing of that name exists, never through a link; without a
// mode, 0666 less the umask. The descriptor, or nullopt when the name is taken.
base::Result<std::optional<int>> create_staged_exclusive(const std::filesystem::path& path,
                                                         std::optional<unsigned> mode);
void close_staged(int fd);
// This process's id, part of every staged name.
unsigned long staged_owner_id();

}  // namespace kavrin::platform
