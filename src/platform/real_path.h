// Where an existing file or directory really is: every link (and on Windows every junction and
// mount point) resolved, in the form the system itself reports.
#pragma once

#include <filesystem>
#include <optional>

namespace kavrin::platform {

// The resolved absolute path of an existing entry; nullopt when it is missing, cannot be
// opened, or its links loop. On Windows the path is given in its ordinary form ("C:\\work",
// "\\\\server\\share\\dir"), never with the "\\\\?\\" prefix, so that every program it is handed
// to reads it alike.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& existing);

}  // namespace kavrin::platform
