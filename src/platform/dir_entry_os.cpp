#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dir_entry.h"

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

namespace {

// Unlinking needs no write permission on the file itself: a read-only one goes as it is.
std::error_code remove_one_entry(const fs::path& path, EntryKind kind) {
  int rc = kind == EntryKind::directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0 && errno != ENOENT) return std::error_code(errno, std::generic_category());
  return {};
}

bool removal_failed(TreeRemoval& out, const fs::path& path, std::error_code ec) {
  if (!ec) return false;
  out.error = ec;
  out.failed_at = path;
  return true;
}

void remove_entries(const fs::path& path, TreeRemoval& out) {
  std::error_code ec;
  EntryKind kind = entry_kind(path, ec);
  if (removal_failed(out, path, ec) || kind == EntryKind::missing) return;
  if (kind == EntryKind::directory) {
    // Only a real directory is listed; what it holds is asked of each entry in turn. The links
    // go first: one the system will not remove stops the removal before anything else went.
    std::vector<fs::path> links, others;
    fs::directory_iterator it(path, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
      (is_link(it->path()) ? links : others).push_back(it->path());
    if (removal_failed(out, path, ec)) return;
    for (const auto* group : {&links, &others})
      for (const auto& entry : *group)
        if (out.ok()) remove_entries(entry, out);
    if (!out.ok()) return;
  }
  if (!removal_failed(out, path, remove_one_entry(path, kind))) ++out.removed;
}

}  // namespace

TreeRemoval remove_tree(const fs::path& path) {
  TreeRemoval out;
  remove_entries(path, out);
  return out;
}

}  // namespace kavrin::platform
