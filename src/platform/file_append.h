// Small file operations of writers that keep their own files: a synced append that never
// leaves a partial record behind, and the identity of a file to notice when another writer
// replaced it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

// Appends `data` to the file (created with `mode` when missing) and syncs it. When a write
// or the sync fails, the file is cut back to its length before the call, so a later append
// never glues onto a partial record. A symlink at the path is refused, never appended through.
base::Result<void> append_file_synced(const std::filesystem::path& path, std::string_view data,
                                      unsigned mode = 0600);

// Modification time of a file in seconds since the epoch, without following a link.
base::Result<int64_t> file_mtime_seconds(const std::filesystem::path& path);

// What changes whenever a file is replaced or rewritten: device, inode, size and the
// modification time in nanoseconds. Nothing when the path names no regular file.
struct FileIdentity {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace kavrin::platform
