/*
 * Resolves the --add-dir values into paths once, before a run or chat starts. The current
 * directory is read a single time and shared by every relative value.
 */
#include "cli/additional_dirs.h"

#include <system_error>

#include "base/path_text.h"

namespace kavrin::cli {

base::Result<std::vector<std::filesystem::path>> resolve_additional_dirs(
    const std::vector<std::string>& values) {
  std::vector<std::filesystem::path> out;
  if (values.empty()) return out;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // If the current directory can't be read, relative values stay relative instead of failing here.
  if (ec) cwd.clear();
  for (const std::string& value : values) {
    std::filesystem::path p = base::path_from_text(value);
    if (!p.is_absolute()) p = cwd.empty() ? p : cwd / p;
    // A link is followed: one that leads nowhere attaches nothing.
    if (!std::filesystem::exists(p, ec) || ec) {
      return base::Error("附加目录不存在：" + value);
    }
    std::filesystem::path canonical = std::filesystem::canonical(p, ec);
    // A path that exists but can't be canonicalised is kept as joined.
    out.push_back(ec ? p : canonical);
  }
  return out;
}

}  // namespace kavrin::cli
