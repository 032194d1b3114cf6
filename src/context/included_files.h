// The --include files (read once at start-up and carried at the end of every system prompt)
// and the section naming the directories attached with --add-dir.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavrin::context {

struct IncludedFile {
  std::string display_path;
  std::string content;
  bool operator==(const IncludedFile&) const = default;
};

// Relative paths are joined to `current_dir`. The first file that cannot be read as UTF-8
// text ends it with "读取 --include 文件失败 {path}: {system error}". A file under the current
// directory is shown relative to it.
base::Result<std::vector<IncludedFile>> read_included_files(
    const std::vector<std::filesystem::path>& paths, const std::filesystem::path& current_dir);

// "\n\n## Included Files（始终可见）\n" and one fenced block per file; empty for no files.
std::string render_included_files(const std::vector<IncludedFile>& files);

// Appends the Additional Directories section; nothing for an empty list.
void render_additional_directories(std::string& prompt,
                                   const std::vector<std::filesystem::path>& dirs);

}  // namespace kavrin::context
