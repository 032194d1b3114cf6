// The names a directory holds, read by the system itself: mingw's std::filesystem lists no
// directory whose path passes 260 characters, so the walks list through here.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace kavrin::platform {

// The names (not paths) of the entries in `dir`, "." and ".." left out, in the order the system
// gives them; `ec` set (and nothing given) when `dir` cannot be listed. On Windows the long form
// of the path is listed (FindFirstFileExW), whatever its length.
std::vector<std::filesystem::path> list_dir(const std::filesystem::path& dir, std::error_code& ec);

}  // namespace kavrin::platform
