// What an entry is, asked of the entry itself, and the removal of a tree that never leaves it.
// A link is an entry, never a road: on Windows a reparse point that names another entry (a
// symbolic link, a junction, a mount point: platform/reparse_tag.h) counts as a link, which the
// C++ library there cannot tell (it follows them); a cloud-file placeholder or a deduplicated
// file is the file itself. Each system's half (dir_entry_os.cpp, win/dir_entry_os.cpp) asks and
// removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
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
// The walk goes down by descriptor (on Windows by handle): each directory is opened from its
// parent's open one without following a link, and its entries are looked at and removed relative
// to it, so a folder inside swapped for a link meanwhile never leads the removal out of the tree
// (on Linux an entry that changes kind under it is looked at again; on Windows one that is no
// longer what the listing showed stops the removal). A tree of any depth goes with a bounded
// number of descriptors. A read-only file or directory (git's object files) is made writable
// before it goes, since Windows deletes none. Nothing there is no failure. Stops at the first
// entry that cannot go. The folder that holds `path` is opened by its name.
TreeRemoval remove_tree(const std::filesystem::path& path);

class CheckedDir;
// The same for the entry `name` of a folder opened and checked once: reached from that open
// folder, never by a path named again (on Windows the entry is opened relative to the folder's
// handle; only whether it is a link is asked of its name, as a listing would show it).
TreeRemoval remove_tree(const CheckedDir& dir, std::string_view name);

}  // namespace kavrin::platform
