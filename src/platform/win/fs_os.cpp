#include "platform/fs_os.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <span>
#include <thread>

#include "base/path_text.h"
#include "platform/fd_read.h"
#include "platform/fs.h"
#include "platform/real_path.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

// On Windows the code is a system error code (GetLastError), shown with the system's text.
std::string os_error_text(int err) {
  return win::error_text(static_cast<DWORD>(err));
}

namespace {

base::Error win_fs_error(const std::string& what, DWORD err) {
  return base::Error(what + ": " + win::error_text(err));
}

// What a rewritten file keeps of the one it replaces, as the Linux build keeps the mode: a
// read-only or hidden file stays so.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The attributes the new file gets: the existing file's (`existing` is INVALID_FILE_ATTRIBUTES
// when there is none); a mode decides read-only alone, as a mode has no word for hidden or
// system (an undo writes the mode it saved, and the file stays hidden).
DWORD attributes_for_new_file(const AtomicWriteOptions& opts, DWORD existing) {
  const DWORD kept = existing == INVALID_FILE_ATTRIBUTES ? 0 : existing & kKeptAttributes;
  if (!opts.mode) return kept;
  return (kept & ~FILE_ATTRIBUTE_READONLY) | ((*opts.mode & 0222) ? 0 : FILE_ATTRIBUTE_READONLY);
}

}  // namespace

base::Result<void> write_file_atomic_at(const fs::path& path, const fs::path& dir,
                                        std::string_view data, const AtomicWriteOptions& opts) {
  if (opts.create_parents_mode) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec && !fs::is_directory(dir))
      return base::Error("failed to create directory " + base::path_text(dir) + ": " +
                         ec.message());
  }
  if (opts.within) {
    // Checked on the folder's path: what it leads to now, not on a held handle.
    KV_TRY_VOID(opened_lies_within(real_path(dir), *opts.within));
  }
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const DWORD existing = ::GetFileAttributesW(win::long_path(path).c_str());
  const DWORD attributes = attributes_for_new_file(opts, existing);
  // Read-only comes last: the sibling is written first, and set after the rename.
  const DWORD created_with = attributes & ~FILE_ATTRIBUTE_READONLY;
  std::string stem = temp_sibling_stem(path);
  remove_stale_temp_siblings(dir, stem);
  fs::path tmp;
  win::Handle h;
  for (int attempt = 0; attempt < 16 && !h; ++attempt) {
    tmp = dir / base::path_from_text(temp_sibling_name(stem, ::GetCurrentProcessId(), rng()));
    h = win::Handle(::CreateFileW(win::long_path(tmp).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, created_with ? created_with : FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!h && ::GetLastError() != ERROR_FILE_EXISTS)
      return win_fs_error("failed to create " + base::path_text(tmp), ::GetLastError());
  }
  if (!h) return base::Error("failed to create a temporary file beside " + base::path_text(path));
  auto fail = [&](const std::string& what) {
    DWORD err = ::GetLastError();
    h.reset();
    ::DeleteFileW(win::long_path(tmp).c_str());
    return win_fs_error(what, err);
  };
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 24));
    DWORD n = 0;
    if (!::WriteFile(h.get(), data.data() + off, chunk, &n, nullptr))
      return fail("failed to write " + base::path_text(tmp));
    off += n;
  }
  if (!::FlushFileBuffers(h.get())) return fail("failed to sync " + base::path_text(tmp));
  h.reset();
  // Windows replaces no read-only file: it stops being read-only for the rename (and is so
  // again when the rename fails).
  const bool was_read_only =
      existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY);
  if (was_read_only) {
    DWORD writable = existing & ~FILE_ATTRIBUTE_READONLY;
    ::SetFileAttributesW(win::long_path(path).c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
  }
  DWORD err = 0;
  if (!win::move_replace(tmp, path, err)) {
    if (was_read_only) ::SetFileAttributesW(win::long_path(path).c_str(), existing);
    ::DeleteFileW(win::long_path(tmp).c_str());
    return win_fs_error("failed to replace " + base::path_text(path), err);
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) &&
      !::SetFileAttributesW(win::long_path(path).c_str(), attributes))
    return win::last_error("wrote " + base::path_text(path) + " but could not make it read-only");
  return base::ok();
}

namespace {

base::Result<void> read_pieces_and_close(int fd, size_t max_bytes, size_t size_hint,
                                         const std::function<bool(std::string_view)>& on_piece) {
  const size_t piece = read_piece_bytes(size_hint);
  std::unique_ptr<char[]> buf(new char[piece]);
  size_t total = 0;
  while (total < max_bytes) {
    int n = ::_read(fd, buf.get(), static_cast<unsigned>(std::min(piece, max_bytes - total)));
    if (n < 0) {
      DWORD err = ::GetLastError();
      ::_close(fd);
      return base::Error(win::error_text(err ? err : ERROR_READ_FAULT));
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (!on_piece(std::string_view(buf.get(), static_cast<size_t>(n)))) break;
  }
  ::_close(fd);
  return base::ok();
}

}  // namespace

base::Result<std::string> read_and_close(int fd, size_t max_bytes, size_t size_hint) {
  std::string out;
  if (size_hint > 0) out.reserve(std::min(size_hint, max_bytes));
  KV_TRY_VOID(read_pieces_and_close(fd, max_bytes, size_hint, [&](std::string_view piece) {
    out.append(piece);
    return true;
  }));
  return out;
}

base::Result<size_t> read_fd_at(int fd, uint64_t offset, std::span<char> into) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return base::Error(win::error_text(ERROR_INVALID_HANDLE));
  // An offset in the request reads there without regard to the file position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
  if (!::ReadFile(h, into.data(), want, &got, &at)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return base::Error(win::error_text(err));
  }
  return static_cast<size_t>(got);
}

void close_fd(int fd) {
  ::_close(fd);
}

std::optional<unsigned> fd_permissions(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  FILE_BASIC_INFO basic{};
  if (h == INVALID_HANDLE_VALUE ||
      !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return std::nullopt;
  return (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u;
}

base::Result<std::string> read_file(const fs::path& path) {
  HANDLE h = ::CreateFileW(win::long_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return base::Error(
        error_code_text(win::path_error(::GetLastError(), path, win::PathUse::OpenedAsFile)));
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return base::Error(win::error_text(ERROR_TOO_MANY_OPEN_FILES));
  }
  return read_and_close(fd);
}

namespace win {

// Renames over the target; a target that another program holds open (a virus scanner, an
// editor) refuses for a moment, so the rename is retried for a short while.
bool move_replace(const std::filesystem::path& from, const std::filesystem::path& to, DWORD& err) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(win::long_path(from).c_str(), win::long_path(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    err = ::GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt >= 20)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * (attempt + 1)));
  }
}

}  // namespace win

}  // namespace kavrin::platform
