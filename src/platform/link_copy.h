// A copy of a link, made as a link (a copy of what it leads to would be a road out), without
// removing what stands at the copy's place before the new link exists.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "platform/checked_dir.h"

namespace kavrin::platform {

enum class LinkCopy {
  made,         // the link stands at the target now
  cannot_make,  // this system makes no such link (wine, Windows without the right): nothing changed
  refused,      // `before_replace` said no: nothing changed
};

// Copies the link `name` of the open folder `from` to `target` in the open folder `to`. The new
// link is made in `to` under a temporary sibling name, then `before_replace` is asked with where
// that new link stands (the open folder's real path and the name: where it leads can be checked
// there; false keeps `target` as it is and removes the new link), and only then is the new link
// renamed over whatever non-directory stands at `target`, in one step. On Linux the link's text
// is copied (a relative link stays relative), read and made relative to the open folders. On
// Windows the new link leads to the full path of where the link leads: a symbolic link (file or
// folder), else for a folder a junction; a system that reports making one but leaves nothing
// counts as one that cannot; there the link is read, made and renamed by its path below each
// open folder. An error when making or renaming fails: `target` then is as it was.
base::Result<LinkCopy> copy_link(
    const CheckedDir& from, std::string_view name, const CheckedDir& to, std::string_view target,
    const std::function<bool(const std::filesystem::path& made)>& before_replace);

}  // namespace kavrin::platform
