/*
 * Windows side of staged files: a file is created exclusively, written through its handle, flushed
 * and closed, then either moved over a target, moved to a name that must not yet exist, or
 * deleted. The handle travels in the int descriptor slot, and staged_handle casts it back on each
 * use. file_mode maps the read-only attribute to a POSIX-style mode.
 */
#include "platform/staged_file_os.h"

#include <utility>

#include "base/path_text.h"
#include "platform/fs.h"
#include "platform/staged_file.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

// The descriptor slot holds the file's handle.
namespace {

HANDLE staged_handle(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

}  // namespace

base::Result<std::optional<int>> create_staged_exclusive(const fs::path& path,
                                                         std::optional<unsigned>) {
  HANDLE h = ::CreateFileW(win::long_path(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE)
    return std::optional<int>(static_cast<int>(reinterpret_cast<intptr_t>(h)));
  // A name already taken gives an empty optional, not an error.
  if (::GetLastError() == ERROR_FILE_EXISTS) return std::optional<int>();
  return win::last_error("failed to create " + base::path_text(path));
}

void close_staged(int fd) {
  ::CloseHandle(staged_handle(fd));
}

unsigned long staged_owner_id() {
  return ::GetCurrentProcessId();
}

base::Result<void> StagedFile::write(std::string_view data) {
  if (fd_ == -1) return base::Error("file already closed: " + base::path_text(path_));
  size_t off = 0;
  while (off < data.size()) {
    DWORD n = 0;
    // Each WriteFile call takes at most 16 MiB (1 << 24); for 40 MiB that is 16, 16 and 8 MiB, and
    // a short write just continues from off.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 24));
    if (!::WriteFile(staged_handle(fd_), data.data() + off, chunk, &n, nullptr))
      return win::last_error("failed to write " + base::path_text(path_));
    off += n;
  }
  return base::ok();
}

base::Result<void> StagedFile::finish(std::optional<unsigned>) {
  // Already finished: calling again does nothing.
  if (fd_ == -1) return base::ok();
  // fd_ becomes -1 before the flush, so the file counts as closed even when the flush fails.
  HANDLE h = staged_handle(std::exchange(fd_, -1));
  if (!::FlushFileBuffers(h)) {
    auto e = win::last_error("failed to sync " + base::path_text(path_));
    ::CloseHandle(h);
    return e;
  }
  ::CloseHandle(h);
  return base::ok();
}

base::Result<void> StagedFile::replace(const fs::path& target) {
  KV_TRY_VOID(finish());
  DWORD err = 0;
  if (!win::move_replace(path_, target, err))
    return base::Error("failed to replace " + base::path_text(target) + ": " +
                       win::error_text(err));
  // kept_ stops discard from deleting path_, since the content now lives at the target.
  kept_ = true;
  return base::ok();
}

base::Result<bool> StagedFile::place_new(const fs::path& target) {
  KV_TRY_VOID(finish());
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything of that name exists.
  if (!::MoveFileExW(win::long_path(path_).c_str(), win::long_path(target).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
    DWORD err = ::GetLastError();
    // The staged file is deleted whether or not the move failed; a target that already exists
    // gives false, not an error.
    discard();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    return base::Error("failed to create " + base::path_text(target) + ": " + win::error_text(err));
  }
  kept_ = true;
  path_.clear();
  return true;
}

void StagedFile::discard() {
  if (fd_ != -1) {
    ::CloseHandle(staged_handle(fd_));
    fd_ = -1;
  }
  if (!path_.empty() && !kept_) ::DeleteFileW(win::long_path(path_).c_str());
  path_.clear();
}

base::Result<unsigned> file_mode(const fs::path& path) {
  DWORD attrs = ::GetFileAttributesW(win::long_path(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::Error(win::error_text(::GetLastError()));
  // Only the read-only attribute is mapped: 0444 when it is set, 0644 otherwise.
  return (attrs & FILE_ATTRIBUTE_READONLY) ? 0444u : 0644u;
}

}  // namespace kavrin::platform
