// Start-up services that live in other areas, wrapped for the main body.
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
