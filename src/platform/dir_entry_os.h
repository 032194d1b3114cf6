// Inside platform, Linux half: what an entry is, asked relative to an open folder.
#pragma once

#include <sys/types.h>

#include <system_error>

#include "platform/dir_entry.h"

namespace kavrin::platform {

// The kind a stat mode names (a link when the mode is a link's: nothing is followed here).
EntryKind entry_kind_of_mode(mode_t mode);

// The kind of `name` in the folder open as `dir_fd` (AT_FDCWD: the current one), the entry
// itself; `missing` when nothing is there, with `ec` set when it could not be read otherwise.
EntryKind entry_kind_at(int dir_fd, const char* name, std::error_code& ec);

}  // namespace kavrin::platform
