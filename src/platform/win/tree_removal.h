// Internal to the Windows half: the tree removal by handle, which `remove_tree` and the session
// lock's `remove_dir_and_unlock` share.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/dir_entry.h"
#include "platform/win/win_util.h"

namespace kavrin::platform::win {

// The directory `path` opened for its removal (listing, attributes, deletion), the entry itself
// and not where a link leads; an empty handle with `ec` set when it cannot be opened or is not a
// real directory.
Handle open_dir_for_removal(const std::filesystem::path& path, std::error_code& ec);

// Removes, by handle, everything the open directory `dir` holds (`dir_path` names it in the
// report) but the entry named `kept` (empty: none), each link inside as an entry. Each child is
// opened relative to `dir`, and one that is no longer what the listing showed stops the removal.
void remove_contents(HANDLE dir, const std::filesystem::path& dir_path, std::wstring_view kept,
                     TreeRemoval& out);

// Deletes the entry open as `h` (a directory already emptied), read-only or not.
std::error_code delete_open_entry(HANDLE h);

}  // namespace kavrin::platform::win
