/*
 * Copies a link by making a new link beside the target that leads where the original resolves,
 * then renaming it over the target. A symbolic link is tried first, with unprivileged creation and
 * then without; for a folder, a junction is the fallback. Each made link is checked to read back
 * as a link. It is removed again when the caller's before_replace refuses it or the rename fails.
 */
#include "platform/link_copy.h"

#include <cstring>
#include <random>
#include <vector>

#include "base/path_text.h"
#include "platform/dir_entry.h"
#include "platform/fs_os.h"
#include "platform/real_path.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

namespace {

// SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: developer mode lets a user make links without the
// right; older systems refuse the flag.
constexpr DWORD kUnprivilegedLink = 0x2;
// FSCTL_SET_REPARSE_POINT of winioctl.h, which the lean system headers leave out.
constexpr DWORD kSetReparsePoint = 0x000900A4;

bool removes_made_link(const fs::path& made, bool folder) {
  const std::wstring name = win::long_path(made);
  return folder ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str());
}

bool make_symbolic_link(const fs::path& at, const fs::path& to, bool folder) {
  const std::wstring name = win::long_path(at);
  const DWORD kind = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  // Only ERROR_INVALID_PARAMETER, a refused flag, earns the second try without the flag.
  bool made = ::CreateSymbolicLinkW(name.c_str(), to.c_str(), kind | kUnprivilegedLink) ||
              (::GetLastError() == ERROR_INVALID_PARAMETER &&
               ::CreateSymbolicLinkW(name.c_str(), to.c_str(), kind));
  // Wine says yes and makes nothing.
  return made && entry_kind(at) == EntryKind::link;
}

// A junction at `at` (a new empty folder) leading to the folder `to`: what a user without the
// right to make symbolic links can make.
bool make_junction(const fs::path& at, const fs::path& to) {
  const std::wstring name = win::long_path(at);
  if (!::CreateDirectoryW(name.c_str(), nullptr)) return false;
  const std::wstring print = to.native();
  const std::wstring substitute = L"\\??\\" + win::long_path(to).substr(4);
  // The mount-point layout of REPARSE_DATA_BUFFER: tag, data length, reserved, then the two
  // names' offsets and lengths in bytes, then both names, each ending in a NUL.
  const size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  const size_t data_bytes = 4 * sizeof(WORD) + names_bytes;
  // Eight header bytes (tag, length, reserved) come before data_bytes, and the reserved word at
  // byte 6 stays zero from the fill. With an 8-character substitute and a 4-character print name,
  // names_bytes is (9 + 5) × 2 = 28, data_bytes is 36 and the buffer is 44.
  std::vector<char> buffer(8 + data_bytes, 0);
  auto put_word = [&](size_t at_byte, size_t value) {
    WORD w = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at_byte, &w, sizeof w);
  };
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put_word(4, data_bytes);
  put_word(8, 0);
  put_word(10, substitute.size() * sizeof(wchar_t));
  // The print name starts after the substitute's NUL, so its offset counts that terminator.
  put_word(12, (substitute.size() + 1) * sizeof(wchar_t));
  put_word(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              print.size() * sizeof(wchar_t));
  win::Handle h(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  DWORD got = 0;
  bool set = h && ::DeviceIoControl(h.get(), kSetReparsePoint, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, &got, nullptr);
  // The handle was opened without sharing, so it is closed before the kind check and before the
  // folder may be removed.
  h.reset();
  if (set && entry_kind(at) == EntryKind::link) return true;
  ::RemoveDirectoryW(name.c_str());
  return false;
}

base::Result<LinkCopy> copy_link_by_path(
    const fs::path& link, const fs::path& target,
    const std::function<bool(const fs::path& made)>& before_replace) {
  const std::optional<fs::path> where = real_path(link);
  if (!where) return base::Error("cannot read the link " + base::path_text(link));
  const DWORD attrs = ::GetFileAttributesW(win::long_path(*where).c_str());
  const bool folder = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string stem = temp_sibling_stem(target);
  fs::path made;
  for (int attempt = 0; attempt < 16 && made.empty(); ++attempt) {
    fs::path name = target.parent_path() /
                    base::path_from_text(temp_sibling_name(stem, ::GetCurrentProcessId(), rng()));
    // A name already present is skipped rather than overwritten; sixteen misses give up.
    if (entry_kind(name) != EntryKind::missing) continue;
    // A failed make ends the copy at once with cannot_make, and no other name is tried.
    if (!make_symbolic_link(name, *where, folder) && !(folder && make_junction(name, *where)))
      return LinkCopy::cannot_make;
    made = name;
  }
  if (made.empty()) return base::Error("cannot make a link beside " + base::path_text(target));
  // before_replace sees the made link and may veto it; the link is then removed and the target is
  // left untouched.
  if (!before_replace(made)) {
    removes_made_link(made, folder);
    return LinkCopy::refused;
  }
  DWORD err = 0;
  if (!win::move_replace(made, target, err)) {
    removes_made_link(made, folder);
    return base::Error("cannot put the link at " + base::path_text(target) + ": " +
                       win::error_text(err));
  }
  return LinkCopy::made;
}

}  // namespace

base::Result<LinkCopy> copy_link(const CheckedDir& from, std::string_view name,
                                 const CheckedDir& to, std::string_view target,
                                 const std::function<bool(const fs::path& made)>& before_replace) {
  // Both names are joined to their checked folders' paths, so the work goes by path, not by
  // handles held on the folders.
  return copy_link_by_path(from.path() / base::path_from_text(name),
                           to.path() / base::path_from_text(target), before_replace);
}

}  // namespace kavrin::platform
