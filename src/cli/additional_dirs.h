// The folders that --add-dir attaches to a run or a chat, resolved once at the start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavrin::cli {

// Each value in order: an absolute path as it is, a relative one joined onto the current
// directory; the entry must exist (it need not be a directory) and is canonicalised when it
// can be. The first value without an entry gives "附加目录不存在：{value as typed}". An empty
// list reads nothing.
base::Result<std::vector<std::filesystem::path>> resolve_additional_dirs(
    const std::vector<std::string>& values);

}  // namespace kavrin::cli
