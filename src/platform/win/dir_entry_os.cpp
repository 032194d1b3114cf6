#include <winternl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "platform/checked_dir.h"
#include "platform/dir_entry.h"
#include "platform/win/tree_removal.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

namespace {

bool is_not_found(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
         err == ERROR_BAD_NETPATH;
}

std::error_code win_error(DWORD err) {
  return std::error_code(static_cast<int>(err), std::system_category());
}

EntryKind kind_of(DWORD attrs, DWORD tag) {
  if (win::attributes_mean_link(attrs, tag)) return EntryKind::link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::file;
}

}  // namespace

// The attributes are the entry's own: a symbolic link or junction reports its reparse point,
// not what it leads to. A reparse point's tag, which says whether it names another entry, is in
// the entry's directory record.
EntryKind entry_kind(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const std::wstring name = win::long_path(path);
  DWORD attrs = ::GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    if (!is_not_found(err)) ec = win_error(err);
    return EntryKind::missing;
  }
  DWORD tag = 0;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileW(name.c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      ::FindClose(find);
      tag = found.dwReserved0;
    }
  }
  return kind_of(attrs, tag);
}

namespace win {

namespace {

constexpr ACCESS_MASK kRemovalAccess =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FileDispositionInfoEx of Windows 10 1809; the SDK names it only for newer targets.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1, kDispositionPosix = 0x2,
                kDispositionIgnoreReadOnly = 0x10;

// One entry of a directory listing, as the listing showed it.
struct Child {
  std::wstring name;
  EntryKind kind;
  int64_t id;
};

// The open entry as its handle shows it: its kind and its file id (the 64 bits a listing
// gives). The id is asked alone: GetFileInformationByHandle asks for the volume's serial number
// too, which wine fetches from its mount manager at several times the cost of the removal.
bool handle_facts(HANDLE h, EntryKind& kind, int64_t& id) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  IO_STATUS_BLOCK io{};
  FILE_INTERNAL_INFORMATION internal{};
  NTSTATUS status =
      ::NtQueryInformationFile(h, &io, &internal, sizeof internal, FileInternalInformation);
  if (status < 0) {
    ::SetLastError(::RtlNtStatusToDosError(status));
    return false;
  }
  kind = kind_of(tag.FileAttributes, tag.ReparseTag);
  id = internal.IndexNumber.QuadPart;
  return true;
}

// `name` inside the open directory `dir`, the entry itself (a link is not followed).
HANDLE open_child(HANDLE dir, const std::wstring& name, bool list, DWORD& err) {
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name.c_str());
  object_name.Length = object_name.MaximumLength =
      static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, 0, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  NTSTATUS status = ::NtCreateFile(
      &h, kRemovalAccess | (list ? FILE_LIST_DIRECTORY : 0), &attributes, &io, nullptr, 0,
      kShareAll, FILE_OPEN,
      FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
      0);
  if (status < 0) {
    err = ::RtlNtStatusToDosError(status);
    return nullptr;
  }
  return h;
}

// Everything the open directory lists, "." and ".." left out.
bool list_children(HANDLE dir, std::vector<Child>& out, DWORD& err) {
  constexpr size_t kBufferBytes = 64 * 1024;
  auto buffer = std::make_unique<uint64_t[]>(kBufferBytes / sizeof(uint64_t));
  for (bool first = true;; first = false) {
    if (!::GetFileInformationByHandleEx(
            dir, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo, buffer.get(),
            kBufferBytes)) {
      err = ::GetLastError();
      return err == ERROR_NO_MORE_FILES;
    }
    auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.get());
    while (true) {
      std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // A reparse point's tag stands where the extended attributes' size would.
        DWORD tag = (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? record->EaSize : 0;
        out.push_back(
            {std::move(name), kind_of(record->FileAttributes, tag), record->FileId.QuadPart});
      }
      if (record->NextEntryOffset == 0) break;
      record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
          reinterpret_cast<const char*>(record) + record->NextEntryOffset);
    }
  }
}

bool removal_failed(TreeRemoval& out, const fs::path& path, std::error_code ec) {
  if (!ec) return false;
  out.error = ec;
  out.failed_at = path;
  return true;
}

// A link whose handle does not show it (wine opens what a Linux link leads to) is removed by
// its name, which removes the entry itself, never what it leads to.
std::error_code remove_link_by_name(const fs::path& path, bool as_dir) {
  const std::wstring name = long_path(path);
  if (as_dir ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str())) return {};
  DWORD err = ::GetLastError();
  return is_not_found(err) ? std::error_code() : win_error(err);
}

void remove_child(HANDLE dir, const fs::path& dir_path, const Child& child, TreeRemoval& out) {
  const fs::path path = dir_path / child.name;
  DWORD err = 0;
  Handle h(open_child(dir, child.name, child.kind == EntryKind::directory, err));
  if (!h) {
    if (!is_not_found(err)) removal_failed(out, path, win_error(err));
    return;
  }
  EntryKind kind = EntryKind::missing;
  int64_t id = 0;
  if (!handle_facts(h.get(), kind, id)) {
    removal_failed(out, path, win_error(::GetLastError()));
    return;
  }
  if (child.kind == EntryKind::link && kind != EntryKind::link) {
    h.reset();
    if (!removal_failed(out, path, remove_link_by_name(path, kind == EntryKind::directory)))
      ++out.removed;
    return;
  }
  // What was opened must be what the listing showed: a folder swapped for a link (or another
  // folder) in between is not entered.
  if (kind != child.kind || id != child.id) {
    removal_failed(out, path, std::make_error_code(std::errc::resource_unavailable_try_again));
    return;
  }
  if (kind == EntryKind::directory) {
    remove_contents(h.get(), path, {}, out);
    if (!out.ok()) return;
  }
  if (!removal_failed(out, path, delete_open_entry(h.get()))) ++out.removed;
}

}  // namespace

Handle open_dir_for_removal(const fs::path& path, std::error_code& ec) {
  ec.clear();
  Handle h(::CreateFileW(long_path(path).c_str(), kRemovalAccess | FILE_LIST_DIRECTORY, kShareAll,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    ec = win_error(::GetLastError());
    return h;
  }
  EntryKind kind = EntryKind::missing;
  int64_t id = 0;
  if (!handle_facts(h.get(), kind, id)) {
    ec = win_error(::GetLastError());
    return Handle();
  }
  if (kind != EntryKind::directory) {
    ec = win_error(ERROR_DIRECTORY);
    return Handle();
  }
  return h;
}

void remove_contents(HANDLE dir, const fs::path& dir_path, std::wstring_view kept,
                     TreeRemoval& out) {
  std::vector<Child> children;
  DWORD err = 0;
  if (!list_children(dir, children, err)) {
    removal_failed(out, dir_path, win_error(err));
    return;
  }
  // The links go first: one the system will not remove stops the removal before anything else
  // went.
  for (bool links : {true, false})
    for (const Child& child : children)
      if ((child.kind == EntryKind::link) == links && child.name != kept && out.ok())
        remove_child(dir, dir_path, child, out);
}

// Windows deletes no read-only entry (git makes its object files so): the disposition that
// ignores the attribute (Windows 10 1809 on), else the attribute goes first. With POSIX
// semantics the name goes at once, so the folder holding it can go next even while another
// program still holds the file open.
std::error_code delete_open_entry(HANDLE h) {
  FILE_DISPOSITION_INFO_EX ex{kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly};
  if (::SetFileInformationByHandle(h, kDispositionInfoEx, &ex, sizeof ex)) return {};
  FILE_BASIC_INFO basic{};
  const bool read_only = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                         (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
  if (read_only) {
    FILE_BASIC_INFO writable = basic;
    writable.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (!writable.FileAttributes) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(h, FileBasicInfo, &writable, sizeof writable);
  }
  FILE_DISPOSITION_INFO plain{TRUE};
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return {};
  DWORD err = ::GetLastError();
  // The removal failed: an entry that stays keeps its read-only attribute.
  if (read_only) ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  return win_error(err);
}

}  // namespace win

TreeRemoval remove_tree(const fs::path& path) {
  TreeRemoval out;
  std::error_code ec;
  const EntryKind kind = entry_kind(path, ec);
  if (win::removal_failed(out, path, ec) || kind == EntryKind::missing) return out;
  if (kind == EntryKind::directory) {
    win::Handle dir = win::open_dir_for_removal(path, ec);
    if (win::removal_failed(out, path, ec)) return out;
    win::remove_contents(dir.get(), path, {}, out);
    if (out.ok() && !win::removal_failed(out, path, win::delete_open_entry(dir.get())))
      ++out.removed;
    return out;
  }
  // A file or a link: the entry itself, opened without following it where the system can.
  win::Handle h(::CreateFileW(win::long_path(path).c_str(), win::kRemovalAccess, win::kShareAll,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EntryKind opened = EntryKind::missing;
  int64_t id = 0;
  if (h && win::handle_facts(h.get(), opened, id) && opened == kind) {
    if (!win::removal_failed(out, path, win::delete_open_entry(h.get()))) ++out.removed;
    return out;
  }
  if (!h && is_not_found(::GetLastError())) return out;
  h.reset();
  if (!win::removal_failed(out, path,
                           win::remove_link_by_name(path, opened == EntryKind::directory)))
    ++out.removed;
  return out;
}

TreeRemoval remove_tree(const CheckedDir& dir, std::string_view name) {
  TreeRemoval out;
  const HANDLE parent = reinterpret_cast<HANDLE>(dir.native_handle());
  const fs::path path = dir.path() / base::path_from_text(name);
  const std::wstring wide = base::path_from_text(name).native();
  // What the entry is, as a listing would show it (wine's handles do not show a Linux link),
  // and its id, from the entry opened relative to the open folder.
  std::error_code ec;
  const EntryKind kind = entry_kind(path, ec);
  if (win::removal_failed(out, path, ec) || kind == EntryKind::missing) return out;
  DWORD err = 0;
  win::Handle h(win::open_child(parent, wide, false, err));
  if (!h) {
    if (!is_not_found(err)) win::removal_failed(out, path, win_error(err));
    return out;
  }
  EntryKind opened = EntryKind::missing;
  int64_t id = 0;
  if (!win::handle_facts(h.get(), opened, id)) {
    win::removal_failed(out, path, win_error(::GetLastError()));
    return out;
  }
  h.reset();
  // Opened again from the folder and compared with what was seen: a swap in between stops it.
  win::remove_child(parent, dir.path(), {wide, kind, id}, out);
  return out;
}

}  // namespace kavrin::platform
