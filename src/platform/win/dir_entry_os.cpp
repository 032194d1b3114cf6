#include <vector>

#include "platform/dir_entry.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

namespace {

bool is_not_found(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
         err == ERROR_BAD_NETPATH;
}

}  // namespace

// The attributes are the entry's own: a symbolic link or junction reports its reparse point,
// not what it leads to.
EntryKind entry_kind(const fs::path& path, std::error_code& ec) {
  ec.clear();
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    if (!is_not_found(err)) ec.assign(static_cast<int>(err), std::system_category());
    return EntryKind::missing;
  }
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::file;
}

namespace {

// Windows deletes no read-only entry (git makes its object files so): the attribute goes first.
// A link to a directory is removed as a directory entry, which removes the link, never what it
// leads to.
std::error_code remove_one_entry(const fs::path& path, EntryKind kind) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    return is_not_found(err) ? std::error_code()
                             : std::error_code(static_cast<int>(err), std::system_category());
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    DWORD writable = attrs & ~FILE_ATTRIBUTE_READONLY;
    ::SetFileAttributesW(path.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
  }
  bool as_dir = kind == EntryKind::directory ||
                (kind == EntryKind::link && (attrs & FILE_ATTRIBUTE_DIRECTORY));
  if (as_dir ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str())) return {};
  DWORD err = ::GetLastError();
  if (is_not_found(err)) return {};
  // The removal failed: a file that stays keeps its read-only attribute.
  if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attrs);
  return std::error_code(static_cast<int>(err), std::system_category());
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

// The walk goes by name: each step resolves the folder's path again.
TreeRemoval remove_tree(const fs::path& path) {
  TreeRemoval out;
  remove_entries(path, out);
  return out;
}

}  // namespace kavrin::platform
