// The folders whose files name programs that run later without a question: each root's
// `.kavrin` (hooks.json runs commands at the next tool call, settings.json picks the permission
// mode) and `.git` (its config names programs git runs, also for the git tools that run
// unasked), and the configuration directory (the global hooks, allow rules and config.toml).
// A tool call that creates, replaces or removes anything inside one of them is asked about in
// every mode but bypass and skipped confirmations, whatever the whitelist or allow rules say.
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
// guarded folder lies below it, as a directory copy fills it). Paths are compared component by
// component, both as written and with every link resolved, against the folders as written and
// resolved.
bool touches_guarded_folder(const tools::Tool& tool, const base::Json& arguments,
                            std::optional<std::string_view> work_dir,
                            const std::filesystem::path& config_dir);

}  // namespace kavrin::gate
