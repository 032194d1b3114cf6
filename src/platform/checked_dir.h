// A folder opened once, checked to lie in a root, and then acted in relative to what was opened:
// what the file tools that change the workspace (delete_path, copy_path, create_directory) look
// at, make, copy and remove below it is reached from the open folder, never by a path resolved
// again from the top, so a folder on the way swapped for a link after the check cannot lead a
// call out of the root. Each system's half (checked_dir_os.cpp, win/checked_dir_os.cpp) opens
// and acts; the handle is a file descriptor on Linux and a directory handle on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "platform/dir_entry.h"

namespace kavrin::platform {

// One entry of a checked folder's listing, looked at relative to the open folder.
struct CheckedEntry {
  std::string name;
  EntryKind kind = EntryKind::missing;  // the entry itself (a link not followed)
  // After links: what the entry leads to (`missing` when a link dangles or cannot be followed).
  EntryKind target_kind = EntryKind::missing;
  uint64_t size = 0;  // of a regular file, after links
  // For a link: where it really leads (the real path of what it opens); nullopt when it leads
  // nowhere.
  std::optional<std::filesystem::path> link_target;
};

// Who a file or folder is, whatever names it: device and inode on Linux, volume serial and
// file index on Windows.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// What a file copy did.
enum class FileCopy {
  copied,
  same_file,  // both ends are one file: nothing was written
};

class CheckedDir {
 public:
  // Opens the existing folder `path` (links on the way followed) and checks that the opened
  // folder's own path lies in `within` (a resolved folder, as real_path gives it); else "leads
  // outside <within>" (ErrorKind::OutsideRoot).
  static base::Result<CheckedDir> open(const std::filesystem::path& path,
                                       const std::filesystem::path& within);
  // The same for a folder that may not exist yet: its deepest existing folder is opened and
  // checked, and each missing folder below it is made inside the one above and opened from it.
  // `made` counts the folders made, also when a later step fails.
  static base::Result<CheckedDir> open_making(const std::filesystem::path& path,
                                              const std::filesystem::path& within, uint64_t& made);

  CheckedDir(CheckedDir&& other) noexcept;
  CheckedDir& operator=(CheckedDir&& other) noexcept;
  CheckedDir(const CheckedDir&) = delete;
  CheckedDir& operator=(const CheckedDir&) = delete;
  ~CheckedDir();

  // The folder `name` inside this one, opened from it and checked as `open` checks (a link
  // there is followed only to a folder that still lies in the same root).
  base::Result<CheckedDir> child(std::string_view name) const;
  // Makes the folder `name` inside this one: true when made, false when a folder (or a link to
  // one) already stands there; anything else there is an error.
  base::Result<bool> make_child(std::string_view name) const;
  // What `name` inside this one is, the entry itself (a link is not followed).
  EntryKind kind_of(std::string_view name, std::error_code& ec) const;
  // The names this folder holds ("." and ".." left out), in the order the system lists them.
  std::vector<std::string> list(std::error_code& ec) const;
  // What the entry `name` is, its size and where a link there leads, asked of this open folder
  // (on Windows by the folder's path and the entry's name), never of a path resolved again.
  CheckedEntry entry(std::string_view name) const;
  // The same for every name the folder holds.
  std::vector<CheckedEntry> list_entries(std::error_code& ec) const;
  // The real folder `name` inside this one, opened from it without following a link (a link
  // there is an error): it lies where this one lies, so it is not checked again (on Windows it
  // is opened by name and checked as `child` checks).
  base::Result<CheckedDir> inner(std::string_view name) const;
  // Copies the regular file `name` of this folder (never through a link: a link there is
  // refused, as is anything but a regular file, without reading a byte) to `target` in `to`.
  // First the two ends are compared by device and inode (on Windows by volume and file id,
  // `target` followed when it is a link): when they are one file, nothing changes and the
  // answer is `same_file`. Else the copy is written whole to a new temporary sibling in `to`
  // (created exclusively, never through a link), gets the source's permission bits, and only
  // then is renamed over `target` (a link there is replaced, not followed): a copy that fails
  // halfway leaves `target` as it was and removes its temporary file.
  base::Result<FileCopy> copy_file_to(std::string_view name, const CheckedDir& to,
                                      std::string_view target) const;
  // Who the open folder is (device and inode; volume and file id on Windows); nullopt when the
  // system cannot tell.
  std::optional<FileId> id() const;
  // The folder this one lies in, opened again from it (on Windows by its path) and used only
  // when it is still `expected`, the folder this one was opened from: a walk that let go of a
  // folder on its way down takes it up again without naming a path anew.
  base::Result<CheckedDir> parent(const FileId& expected) const;

  // The path the folder was opened by, for what is said about it (never used to reach it).
  const std::filesystem::path& path() const { return path_; }
  // Where the open folder really is now, in real_path's form; nullopt when it cannot be told.
  std::optional<std::filesystem::path> real() const;
  // The root it was checked against.
  const std::filesystem::path& within() const { return within_; }
  // The system's handle (a descriptor on Linux, a HANDLE on Windows), for platform's own halves.
  intptr_t native_handle() const { return handle_; }

 private:
  CheckedDir(intptr_t handle, std::filesystem::path path, std::filesystem::path within)
      : handle_(handle), path_(std::move(path)), within_(std::move(within)) {}
  // Closes the handle (the system's half).
  void close();
  // The child as the system opens it, before the root check.
  base::Result<CheckedDir> open_child(std::string_view name) const;
  static base::Result<CheckedDir> open_path(const std::filesystem::path& path,
                                            const std::filesystem::path& within);
  // Checked against within_: the folder itself when it lies there, else `outside`.
  static base::Result<CheckedDir> checked(CheckedDir dir);

  intptr_t handle_ = -1;
  std::filesystem::path path_;
  std::filesystem::path within_;
};

}  // namespace kavrin::platform
