// The files outside a git dir that git reads configuration from, and so the programs it runs
// (a filter's clean command runs at the next `git status`): the targets of `include.path` and
// `includeIf.*.path` in the configuration git sees at a root (whatever their condition, and
// whether they exist yet), the user's global files (GIT_CONFIG_GLOBAL, else `~/.gitconfig` and
// `git/config` under $XDG_CONFIG_HOME and `~/.config`), the system file, and the attributes
// file (`core.attributesFile`, else `git/attributes` under the same folders). The gate guards
// those that lie inside a root like a git dir.
#pragma once

#include <filesystem>
#include <vector>

namespace kavrin::gate {

// The files for `root` (absolute, normalised; not necessarily existing). Asks git (through the
// tools' git runner) for the include and attributes settings; when git cannot say, only the
// fixed files are given.
std::vector<std::filesystem::path> git_config_files(const std::filesystem::path& root);

}  // namespace kavrin::gate
