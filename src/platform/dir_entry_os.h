// Inside platform: the system half of the entry questions and the tree removal.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/dir_entry.h"

namespace kavrin::platform {

// Removes the one entry `path` of kind `kind` (a directory already emptied); a read-only one is
// made writable first. Gone already is no failure.
std::error_code remove_one_entry(const std::filesystem::path& path, EntryKind kind);

}  // namespace kavrin::platform
