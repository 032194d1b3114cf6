#include "platform/dir_entry_os.h"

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

}  // namespace kavrin::platform
