/*
 * Implements CheckedDir on Windows. Each folder is held as an open handle, opened by path and
 * confirmed to be a directory, and the handle keeps it from being renamed or removed. Children are
 * reached by the folder's path plus a name and opened in turn, and parent confirms by file
 * identity that the folder above is the one expected. copy_file_to refuses links and sources that
 * are not regular files, checks both ends with opened_lies_within, spots a copy onto itself by
 * volume and index, and writes a staged sibling that is moved over the target only after every
 * byte is written.
 */
#include <random>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "platform/checked_dir.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/fs_os.h"
#include "platform/real_path.h"
#include "platform/win/win_util.h"

// The Windows half: the folder is a handle, opened without sharing its deletion, so that the
// folder itself cannot be renamed or removed while the call holds it. A removal goes relative to
// that handle (dir_entry_os.cpp); the other entries below it are reached by the folder's path and
// their names, each folder on the way checked once opened.

namespace kavrin::platform {

namespace fs = std::filesystem;

namespace {

HANDLE handle_of(const CheckedDir& dir) {
  return reinterpret_cast<HANDLE>(dir.native_handle());
}

// The folder at `path`, links followed; only a folder.
base::Result<HANDLE> open_checked_folder(const fs::path& path) {
  // Sharing read and write but not delete keeps the folder from being removed or renamed while the
  // handle is open; backup semantics is what lets CreateFileW open a directory at all.
  win::Handle h(
      ::CreateFileW(win::long_path(path).c_str(),
                    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return win::last_error("failed to open " + base::path_text(path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info))
    return win::last_error("failed to open " + base::path_text(path));
  // A file at the path opens as well, so the attributes decide; a file gives ERROR_DIRECTORY's
  // text.
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return base::Error("failed to open " + base::path_text(path) + ": " +
                       win::error_text(ERROR_DIRECTORY));
  // The raw handle passes to the caller, and CheckedDir::close closes it later.
  return h.release();
}

}  // namespace

void CheckedDir::close() {
  // -1 marks no handle, so a second close does nothing.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

base::Result<CheckedDir> CheckedDir::open_path(const fs::path& path, const fs::path& within) {
  HANDLE h = KV_TRY(open_checked_folder(path));
  return CheckedDir(reinterpret_cast<intptr_t>(h), path, within);
}

base::Result<CheckedDir> CheckedDir::open_child(std::string_view name) const {
  const fs::path path = path_ / base::path_from_text(name);
  HANDLE h = KV_TRY(open_checked_folder(path));
  // The child keeps the parent's within root, so every folder opened downward carries the same
  // bound.
  return CheckedDir(reinterpret_cast<intptr_t>(h), path, within_);
}

std::optional<fs::path> CheckedDir::real() const {
  return win::final_path_of_handle(handle_of(*this));
}

base::Result<bool> CheckedDir::make_child(std::string_view name) const {
  const fs::path path = path_ / base::path_from_text(name);
  if (::CreateDirectoryW(win::long_path(path).c_str(), nullptr)) return true;
  DWORD err = ::GetLastError();
  std::error_code ec;
  // An existing folder at the name is no error and answers false; an existing file or any other
  // failure gives an error with the system's code.
  if (err == ERROR_ALREADY_EXISTS && fs::is_directory(fs::status(path, ec))) return false;
  return base::Error("failed to create directory " + base::path_text(path) + ": " +
                     win::error_text(err));
}

EntryKind CheckedDir::kind_of(std::string_view name, std::error_code& ec) const {
  return entry_kind(path_ / base::path_from_text(name), ec);
}

std::vector<std::string> CheckedDir::list(std::error_code& ec) const {
  std::vector<std::string> out;
  for (const fs::path& name : list_dir(path_, ec)) out.push_back(base::path_text(name));
  return out;
}

// Describes one entry by its path: a link gets its target's kind, or missing when the target does
// not resolve, and a size is set only when the kind, or the target's kind, is a file and the size
// query succeeds.
CheckedEntry CheckedDir::entry(std::string_view name) const {
  const fs::path p = path_ / base::path_from_text(name);
  CheckedEntry e;
  e.name = std::string(name);
  std::error_code ec;
  e.kind = entry_kind(p, ec);
  e.target_kind = e.kind;
  if (e.kind == EntryKind::link) {
    e.link_target = real_path(p);
    e.target_kind = EntryKind::missing;
    if (e.link_target) {
      const fs::file_status st = fs::status(p, ec);
      e.target_kind = fs::is_directory(st)      ? EntryKind::directory
                      : fs::is_regular_file(st) ? EntryKind::file
                      : fs::exists(st)          ? EntryKind::other
                                                : EntryKind::missing;
    }
  }
  if (e.target_kind == EntryKind::file) {
    uintmax_t n = fs::file_size(p, ec);
    if (!ec) e.size = n;
  }
  return e;
}

std::vector<CheckedEntry> CheckedDir::list_entries(std::error_code& ec) const {
  std::vector<CheckedEntry> out;
  for (const std::string& name : list(ec)) out.push_back(entry(name));
  return out;
}

base::Result<CheckedDir> CheckedDir::inner(std::string_view name) const {
  // Asked of the entry itself first: a link there is no road, whatever it leads to.
  std::error_code ec;
  if (kind_of(name, ec) != EntryKind::directory)
    return base::Error("failed to open " + base::path_text(path_ / base::path_from_text(name)) +
                       ": " + win::error_text(ERROR_DIRECTORY));
  return child(name);
}

namespace {

std::optional<FileId> file_id_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  // The volume serial plus a 64-bit index built from the two halves; a high half of 1 and a low
  // half of 2 give 0x100000002.
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A copy's temporary sibling, made only where nothing stands, removed again unless it was
// moved into place.
class CopyStagingWin {
 public:
  // Tries at most 16 random names beside the target; CREATE_NEW fails when the name is taken, and
  // only that error leads to another try.
  explicit CopyStagingWin(const fs::path& target) {
    // One generator per thread, seeded once, so names differ across calls without sharing state
    // between threads.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string stem = temp_sibling_stem(target);
    for (int attempt = 0; attempt < 16 && !h_; ++attempt) {
      path_ = target.parent_path() /
              base::path_from_text(temp_sibling_name(stem, ::GetCurrentProcessId(), rng()));
      h_ = win::Handle(::CreateFileW(win::long_path(path_).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      // err_ stays 0 when a file was made, which lets the destructor delete only a file this
      // object created.
      err_ = h_ ? 0 : ::GetLastError();
      if (!h_ && err_ != ERROR_FILE_EXISTS && err_ != ERROR_ALREADY_EXISTS) break;
    }
  }
  CopyStagingWin(const CopyStagingWin&) = delete;
  CopyStagingWin& operator=(const CopyStagingWin&) = delete;
  ~CopyStagingWin() {
    h_.reset();
    if (!placed_ && err_ == 0) ::DeleteFileW(win::long_path(path_).c_str());
  }
  HANDLE get() const { return h_.get(); }
  DWORD error() const { return err_; }
  // Closes it and moves it over `target`; the system's code on failure.
  DWORD place(const fs::path& target, bool read_only) {
    // The handle is closed first, so no handle of this object is still open on the file while it
    // is moved.
    h_.reset();
    if (read_only) ::SetFileAttributesW(win::long_path(path_).c_str(), FILE_ATTRIBUTE_READONLY);
    DWORD err = 0;
    if (!win::move_replace(path_, target, err)) return err;
    // Marked placed only after the move succeeds, so a failed move leaves the destructor to delete
    // the sibling.
    placed_ = true;
    return 0;
  }

 private:
  fs::path path_;
  win::Handle h_;
  DWORD err_ = 0;
  bool placed_ = false;
};

}  // namespace

std::optional<FileId> CheckedDir::id() const {
  return file_id_of(handle_of(*this));
}

// Reopens the folder above by its path and compares its identity with `expected`; a different
// folder at that path is reported as not found.
base::Result<CheckedDir> CheckedDir::parent(const FileId& expected) const {
  const fs::path shown = path_.parent_path();
  HANDLE h = KV_TRY(open_checked_folder(shown));
  CheckedDir dir(reinterpret_cast<intptr_t>(h), shown, within_);
  if (dir.id() != expected)
    return base::Error("failed to open " + base::path_text(shown) + ": " +
                       win::error_text(ERROR_FILE_NOT_FOUND));
  return checked(std::move(dir));
}

base::Result<FileCopy> CheckedDir::copy_file_to(std::string_view name, const CheckedDir& to,
                                                std::string_view target) const {
  const fs::path src = path_ / base::path_from_text(name);
  const fs::path dst = to.path_ / base::path_from_text(target);
  // The entry itself first: a link there is refused, never followed.
  if (entry_kind(src) == EntryKind::link)
    return base::Error(base::path_text(src) + ": is a symbolic link");
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so a link made after
  // the check above is caught by the attribute test below.
  win::Handle in(::CreateFileW(win::long_path(src).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in) return win::last_error("failed to open " + base::path_text(src));
  BY_HANDLE_FILE_INFORMATION info{};
  // Only a disk file that is neither a folder nor a reparse point passes.
  if (::GetFileType(in.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(in.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return base::Error(base::path_text(src) + ": not a regular file");
  // Where the file really lies, and whether the destination (links followed) is that very file.
  KV_TRY_VOID(opened_lies_within(win::final_path_of_handle(in.get()), within_));
  const auto src_id = file_id_of(in.get());
  // Opened following links and with backup semantics, so a folder, or a link to the source, is
  // seen as it really is.
  win::Handle existing(::CreateFileW(win::long_path(dst).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (existing) {
    // The same volume and index means the destination already is the source, so nothing is copied.
    if (src_id && file_id_of(existing.get()) == src_id) return FileCopy::same_file;
    BY_HANDLE_FILE_INFORMATION dst_info{};
    if (::GetFileInformationByHandle(existing.get(), &dst_info) &&
        (dst_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return base::Error("failed to write " + base::path_text(dst) + ": " +
                         win::error_text(ERROR_DIRECTORY));
    // Closed before staging, so this handle does not hold the destination during the move.
    existing.reset();
  }
  // The folder the copy lands in is checked where it really is now.
  KV_TRY_VOID(opened_lies_within(to.real(), to.within_));

  CopyStagingWin staged(dst);
  if (!staged.get())
    return base::Error("failed to create a file beside " + base::path_text(dst) + ": " +
                       win::error_text(staged.error()));
  // Copies in 64 KiB blocks; WriteFile may take fewer bytes than asked, so the inner loop advances
  // by what it reports until the block is done.
  std::vector<char> buffer(64 * 1024);
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return win::last_error("failed to read " + base::path_text(src));
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    DWORD off = 0;
    while (off < got) {
      DWORD put = 0;
      if (!::WriteFile(staged.get(), buffer.data() + off, got - off, &put, nullptr))
        return win::last_error("failed to write " + base::path_text(dst));
      off += put;
    }
  }
  // A read-only source makes a read-only copy; on any earlier return the staged sibling is deleted
  // by its destructor.
  if (DWORD err = staged.place(dst, info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
    return base::Error("failed to write " + base::path_text(dst) + ": " + win::error_text(err));
  return FileCopy::copied;
}

}  // namespace kavrin::platform
