#include "platform/dir_entry_os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kavrin::platform {

namespace fs = std::filesystem;

EntryKind entry_kind(const fs::path& path, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) ec.assign(errno, std::generic_category());
    return EntryKind::missing;
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

// Unlinking needs no write permission on the file itself: a read-only one goes as it is.
std::error_code remove_one_entry(const fs::path& path, EntryKind kind) {
  int rc = kind == EntryKind::directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0 && errno != ENOENT) return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace kavrin::platform
