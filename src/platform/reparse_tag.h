// Which Windows reparse points are links. Data files and folders carry reparse points too
// (cloud-file placeholders under a synced Desktop or Documents, deduplicated and compressed
// files): those are the files themselves, to be read, listed and removed as such. Only a name
// surrogate (a symbolic link, a junction or mount point, a WSL link) names another entry.
// A pure rule, compiled on every system, so that it is tested everywhere.
#pragma once

#include <cstdint>

namespace kavrin::platform {

// IO_REPARSE_TAG_* values of the Windows SDK that the rule is tested on.
inline constexpr uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr uint32_t kReparseTagMountPoint = 0xA0000003;  // junctions and mount points
inline constexpr uint32_t kReparseTagCloud = 0x9000001A;
inline constexpr uint32_t kReparseTagDedup = 0x80000013;

// Whether an entry marked as a reparse point with `tag` is a link: the tag's name-surrogate bit
// (IsReparseTagNameSurrogate). A tag of 0, which no reparse point really carries, is what a
// system that does not report tags gives (wine): the entry cannot be told, so it counts as a link
// and is never followed.
bool reparse_tag_is_link(uint32_t tag);

}  // namespace kavrin::platform
