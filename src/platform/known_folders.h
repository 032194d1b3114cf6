// The Windows per-user application-data folders (the roaming and the local known folder).
// Only the Windows build has them.
#pragma once

#include <filesystem>
#include <optional>

namespace kavrin::platform {

// The roaming application-data folder, when the system names both it and the local one.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace kavrin::platform
