// The folders whose files name programs that run later without a question: each root's
// `.kavrin` (hooks.json runs commands at the next tool call, settings.json picks the permission
// mode), every git dir inside a root (its config names programs git runs, also for the git
// tools that run unasked, and for the user's own git), and the configuration directory (the
// global hooks, allow rules and config.toml). `.gitattributes` and `.gitmodules` count as part
// of the git dir: they pick the filter and diff drivers its config defines; so do the files
// outside a git dir that git reads configuration from, when they lie inside a root
// (`git_config_files.h`: include targets, the global files when the home folder is a root, the
// attributes file). A tool call that
// creates, replaces or removes anything inside one of them is asked about in every mode but
// bypass and skipped confirmations, whatever the whitelist or allow rules say.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/tool.h"

namespace kavrin::gate {

// The guarded folders for a call of this tool: `.kavrin` and `.git` of the work dir and of
// every attached dir, then the configuration directory (when not empty).
std::vector<std::filesystem::path> guarded_folders(const tools::Tool& tool,
                                                   std::optional<std::string_view> work_dir,
                                                   const std::filesystem::path& config_dir);

// Whether the call changes something inside a guarded folder: the path of write_file,
// edit_file, create_directory and delete_path, the destination of copy_path (also when a
// guarded folder lies below it, or the copied tree, a link to it resolved, brings a `.git`,
// `.gitattributes` or `.gitmodules` along), the file save_memory or save_skill writes, and the git
// configuration files inside a root. Inside a
// root a git dir is any `.git` component at any depth, a directory git would take for a git dir
// (HEAD, objects, refs; also the one this change completes), and the git dir a `.git` file names
// (the root's, or one on the way to the path). Paths are compared component by component, both as
// written and with every link resolved.
bool touches_guarded_folder(const tools::Tool& tool, const base::Json& arguments,
                            std::optional<std::string_view> work_dir,
                            const std::filesystem::path& config_dir);

}  // namespace kavrin::gate
