// The work dir's two files that its trust covers, .kavrin/settings.json and .kavrin/hooks.json,
// read as their loaders read them (platform/root_file.h). Each is read once for one use: the
// trust digest, the settings and the hooks are all taken of the bytes held here, so a file
// exchanged for another between a check and a parse can never have one version checked and the
// other one used.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kavrin::config {

enum class WorkspaceFile { Settings, Hooks };

// <work dir>/.kavrin/settings.json or <work dir>/.kavrin/hooks.json.
std::filesystem::path workspace_file_path(const std::filesystem::path& work_dir,
                                          WorkspaceFile which);

// Reads one file of the work dir: its bytes, or nothing when it is absent or skipped. The
// default is the root-file reader with the settings cap and the work dir as the root; tests
// give their own.
using WorkspaceFileReader = std::function<std::optional<std::string>(
    const std::filesystem::path& path, const std::filesystem::path& work_dir)>;

struct WorkspaceFiles {
  std::filesystem::path work_dir;
  std::optional<std::string> settings;
  std::optional<std::string> hooks;
};

// One read of one file.
std::optional<std::string> read_workspace_file(const std::filesystem::path& work_dir,
                                               WorkspaceFile which,
                                               const WorkspaceFileReader& read = {});
// One read of each file.
WorkspaceFiles read_workspace_files(const std::filesystem::path& work_dir,
                                    const WorkspaceFileReader& read = {});

}  // namespace kavrin::config
