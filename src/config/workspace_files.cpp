/*
 * Builds the paths of the two .kavrin files under the work dir and reads each file once. It uses
 * either a caller-given reader or the root-file reader, capped at the settings size and with the
 * work dir as root.
 */
#include "config/workspace_files.h"

#include "platform/root_file.h"

namespace kavrin::config {

namespace fs = std::filesystem;

fs::path workspace_file_path(const fs::path& work_dir, WorkspaceFile which) {
  if (which == WorkspaceFile::Settings) return work_dir / ".kavrin" / "settings.json";
  return work_dir / ".kavrin" / "hooks.json";
}

std::optional<std::string> read_workspace_file(const fs::path& work_dir, WorkspaceFile which,
                                               const WorkspaceFileReader& read) {
  fs::path path = workspace_file_path(work_dir, which);
  // An empty std::function tests false, so the default argument {} selects the platform reader
  // below.
  if (read) return read(path, work_dir);
  return platform::read_root_file(path,
                                  {.max_bytes = platform::kSettingsFileMaxBytes, .root = work_dir});
}

WorkspaceFiles read_workspace_files(const fs::path& work_dir, const WorkspaceFileReader& read) {
  WorkspaceFiles files{.work_dir = work_dir};
  files.settings = read_workspace_file(work_dir, WorkspaceFile::Settings, read);
  // Each file is read on its own, so an absent settings file still lets hooks be read.
  files.hooks = read_workspace_file(work_dir, WorkspaceFile::Hooks, read);
  return files;
}

}  // namespace kavrin::config
