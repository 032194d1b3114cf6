// A copy of a link, made as a link (a copy of what it leads to would be a road out), without
// removing what stands at the copy's place before the new link exists.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"

namespace kavrin::platform {

enum class LinkCopy {
  made,         // the link stands at the target now
  cannot_make,  // this system makes no such link (wine, Windows without the right): nothing changed
  refused,      // `before_replace` said no: nothing changed
};

// Copies the link `link` to `target`. The new link is made beside `target` under a temporary
// sibling name, then `before_replace` is asked with that name (where it leads can be checked
// there; false keeps `target` as it is and removes the new link), and only then is the new link
// renamed over whatever non-directory stands at `target`, in one step. On Linux the link's text
// is copied (a relative link stays relative). On Windows the new link leads to the full path of
// where `link` leads: a symbolic link (file or folder), else for a folder a junction; a system
// that reports making one but leaves nothing counts as one that cannot. An error when making or
// renaming fails: `target` then is as it was.
base::Result<LinkCopy> copy_link(
    const std::filesystem::path& link, const std::filesystem::path& target,
    const std::function<bool(const std::filesystem::path& made)>& before_replace);

}  // namespace kavrin::platform
