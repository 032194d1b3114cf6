// Start-up services whose owning area is not part of this build yet. Until it is, the step
// fails with a clear error whenever its input is used; it is never skipped silently.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavrin::app {

// The --include files read relative to `base_dir`, rendered as one system-prompt section.
base::Result<std::string> render_include_section(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& base_dir);

}  // namespace kavrin::app
