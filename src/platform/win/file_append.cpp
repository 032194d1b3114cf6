/*
 * Appends a record to a file with its bytes flushed to disk, and reads a file's modification time
 * and identity. The append refuses a link, writes at the end in chunks, and on a failed write or
 * flush cuts the file back to the size it had when opened. filetime_ns turns FILETIME into
 * nanoseconds since 1970 for both readers.
 */
#include "platform/file_append.h"

#include "base/path_text.h"
#include "platform/dir_entry.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

// A new file under the user's profile inherits its folder's access list: `mode` has no
// Windows counterpart.
base::Result<void> append_file_synced(const std::filesystem::path& path, std::string_view data,
                                      unsigned) {
  if (is_link(path))
    return base::Error("failed to open " + base::path_text(path) + ": " +
                       win::error_text(ERROR_CANT_ACCESS_FILE));
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link made after the check as the link itself, not what it
  // leads to.
  win::Handle h(::CreateFileW(win::long_path(path).c_str(),
                              FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return win::last_error("failed to open " + base::path_text(path));
  // This size is where fail cuts the file back to.
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size))
    return win::last_error("failed to stat " + base::path_text(path));
  auto fail = [&](const std::string& what) {
    DWORD err = ::GetLastError();
    // Cut the partial record away so the next append starts on a line of its own.
    if (::SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN) && ::SetEndOfFile(h.get()))
      ::FlushFileBuffers(h.get());
    return base::Error(what + " " + base::path_text(path) + ": " + win::error_text(err));
  };
  LARGE_INTEGER zero{};
  ::SetFilePointerEx(h.get(), zero, nullptr, FILE_END);
  size_t off = 0;
  while (off < data.size()) {
    DWORD n = 0;
    // Chunks of at most 1 << 24 bytes fit a DWORD: 40 MiB goes as 16, 16 and 8 MiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 24));
    // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
    if (!::WriteFile(h.get(), data.data() + off, chunk, &n, nullptr) || n == 0)
      return fail("failed to write");
    off += n;
  }
  if (!::FlushFileBuffers(h.get())) return fail("failed to sync");
  return base::ok();
}

namespace {

int64_t filetime_ns(const FILETIME& ft) {
  // 100 ns ticks since 1601 to nanoseconds since 1970.
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 116444736000000000 ticks lie between 1601 and 1970, so a FILETIME of exactly that value gives
  // 0.
  return (ticks - 116444736000000000LL) * 100;
}

}  // namespace

base::Result<int64_t> file_mtime_seconds(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(win::long_path(path).c_str(), GetFileExInfoStandard, &a))
    return base::Error(win::error_text(::GetLastError()));
  // Division truncates toward zero: 1500000000 ns gives 1 second.
  return filetime_ns(a.ftLastWriteTime) / 1000000000;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // Access 0 opens only for reading attributes.
  win::Handle h(::CreateFileW(win::long_path(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION i{};
  // A failed open, a failed query or a directory all give nullopt.
  if (!::GetFileInformationByHandle(h.get(), &i) || (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return FileIdentity{i.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow,
                      (static_cast<uint64_t>(i.nFileSizeHigh) << 32) | i.nFileSizeLow,
                      filetime_ns(i.ftLastWriteTime)};
}

}  // namespace kavrin::platform
