#include <system_error>

#include "base/path_text.h"
#include "platform/checked_dir.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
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
  win::Handle h(
      ::CreateFileW(win::long_path(path).c_str(),
                    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return win::last_error("failed to open " + base::path_text(path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info))
    return win::last_error("failed to open " + base::path_text(path));
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return base::Error("failed to open " + base::path_text(path) + ": " +
                       win::error_text(ERROR_DIRECTORY));
  return h.release();
}

}  // namespace

void CheckedDir::close() {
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

base::Result<void> CheckedDir::copy_file_to(std::string_view name, const CheckedDir& to,
                                            std::string_view target) const {
  const fs::path src = path_ / base::path_from_text(name);
  const fs::path dst = to.path_ / base::path_from_text(target);
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(src, ec)))
    return base::Error(base::path_text(src) + ": not a regular file");
  // A link at either end is followed only to a file in its folder's root.
  auto leads_out = [](const fs::path& p, const fs::path& root) {
    if (entry_kind(p) != EntryKind::link) return false;
    auto real = real_path(p);
    return !real || !resolved_path_lies_within(root, *real);
  };
  if (leads_out(src, within_)) return outside(within_);
  if (leads_out(dst, to.within_)) return outside(to.within_);
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
  if (ec) return base::Error(error_code_text(ec));
  return base::ok();
}

}  // namespace kavrin::platform
