// What an entry is, asked of the entry itself, and the removal of a tree that never leaves it.
// A link is an entry, never a road: on Windows a reparse point that names another entry (a
// symbolic link, a junction, a mount point: platform/reparse_tag.h) counts as a link, which the
// C++ library there cannot tell (it follows them); a cloud-file placeholder or a deduplicated
// file is the file itself. Each system's half (dir_entry_os.cpp, win/dir_entry_os.cpp) asks and
// removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace kavrin::platform {

enum class EntryKind { missing, link, directory, file, other };

// The kind of the entry `path` names, its last component not followed. `missing` when nothing is
// there; `ec` is set (and `missing` given) when the entry could not be read for another reason.
EntryKind entry_kind(const std::filesystem::path& path, std::error_code& ec);
EntryKind entry_kind(const std::filesystem::path& path);

// Whether `path` names a link (on Windows a name-surrogate reparse point, junctions included).
bool is_link(const std::filesystem::path& path);

// What a tree removal did: the entries it removed, and the failure that stopped it.
struct TreeRemoval {
  uint64_t removed = 0;
  std::error_code error;            // empty when everything went
  std::filesystem::path failed_at;  // the entry that could not go
  bool ok() const { return !error; }
};

// Removes `path`: a file or a link as the entry itself (a link's target is never touched); a
// real directory with everything in it, each link inside removed as an entry, never descended.
// On Linux the walk goes down by descriptor: each directory is opened from its parent's open
// descriptor without following a link, and its entries are looked at and removed relative to
// it, so a folder inside swapped for a link meanwhile never leads the removal out of the tree
// (an entry that changes kind under it is looked at again). A tree of any depth goes with a
// bounded number of descriptors. On Windows the walk still goes by name.
// A read-only file or directory (git's object files) is made writable before it goes, since
// Windows deletes none. Nothing there is no failure. Stops at the first entry that cannot go.
// On Windows the walk holds each directory open and opens, lists and deletes what it holds by
// handle, relative to that directory, so a folder swapped for a link meanwhile is never entered.
TreeRemoval remove_tree(const std::filesystem::path& path);

}  // namespace kavrin::platform
