// A directory only this user may use (a browser profile): created with mode 0700 when missing,
// and refused when it is a symbolic link, belongs to another user or is open to others, so a
// directory planted by someone else is never taken over.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace kavrin::platform {

// Creates missing parents (default mode) and the directory itself (0700), then checks it.
// Errors: "is a symbolic link", "is not a directory", "belongs to another user",
// "is open to other users (mode 0755)", or the system's reason.
base::Result<void> ensure_private_dir(const std::filesystem::path& dir);

// $XDG_CACHE_HOME when set, non-empty and absolute, else $HOME/.cache.
std::optional<std::filesystem::path> user_cache_base();

// Whether this process runs with the super-user's effective id.
bool running_as_root();

}  // namespace kavrin::platform
