/*
 * Wrappers that discard the error: an unreadable entry counts as missing, so is_link then answers
 * false.
 */
#include "platform/dir_entry.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

EntryKind entry_kind(const fs::path& path) {
  std::error_code ec;
  return entry_kind(path, ec);
}

bool is_link(const fs::path& path) {
  return entry_kind(path) == EntryKind::link;
}

}  // namespace kavrin::platform
