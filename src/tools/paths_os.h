// The system's part of the tool path rules (paths_os.cpp on POSIX, win/paths_os.cpp on
// Windows), used by paths.cpp: the lexical steps of resolving a tool's path, after the shared
// checks of its text.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavrin::tools {

// The lexical candidate for a trimmed, non-empty, NUL-free path inside one of `roots` (not
// empty): absolute as given, else under the first root; "Path traversal denied: {path}" (or the
// system's own refusal) when it lies in none of them.
base::Result<std::filesystem::path> scoped_candidate(
    const std::vector<std::filesystem::path>& roots, std::string_view trimmed);

// The lexical form of a trimmed, NUL-free path, relative ones under the work dir.
base::Result<std::filesystem::path> unscoped_candidate(const std::filesystem::path& work_dir,
                                                       std::string_view trimmed);

}  // namespace kavrin::tools
