// The system part of ensure_private_dir (private_dir_os.cpp, a win/ twin); creating the missing
// parents first is the portable part's (private_dir.cpp).
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/private_dir.h"

namespace kavrin::platform {

// Creates `dir` (0700) when missing, its parent existing, then checks it as ensure_private_dir
// says.
base::Result<void> os_ensure_private_dir(const std::filesystem::path& dir, OpenDir open);

}  // namespace kavrin::platform
