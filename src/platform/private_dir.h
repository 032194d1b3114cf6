// A directory only this user may use (a browser profile, a session folder): created with mode
// 0700 when missing, and refused when it is a symbolic link or belongs to another user, so a
// directory planted by someone else is never taken over.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace kavrin::platform {

// What becomes of an existing directory that others may use.
enum class OpenDir {
  Refuse,  // an error
  Narrow,  // set to 0700 (a folder this program made before it kept its folders private)
  Keep,    // left as it is (a folder the user shares, only its owner and kind matter)
};

struct PrivateDirOptions {
  // Create missing parents (default mode); when false the parent must exist already.
  bool create_parents = true;
  OpenDir open = OpenDir::Refuse;
};

// Creates the directory (0700) when missing, then checks it. Errors: "is a symbolic link",
// "is not a directory", "belongs to another user", "is open to other users (mode 0755)", or
// the system's reason.
base::Result<void> ensure_private_dir(const std::filesystem::path& dir,
                                      const PrivateDirOptions& options = {});

// Checks without creating or changing anything: false when nothing is at the path, true for a
// directory of this user's (whatever its mode); the errors of ensure_private_dir otherwise.
base::Result<bool> own_dir_exists(const std::filesystem::path& dir);

// Whether a directory of this user's is at the path (not a link; whatever its mode).
bool is_own_dir(const std::filesystem::path& dir);

// $XDG_CACHE_HOME when set, non-empty and absolute, else $HOME/.cache.
std::optional<std::filesystem::path> user_cache_base();

// Whether this process runs with the super-user's effective id.
bool running_as_root();

}  // namespace kavrin::platform
