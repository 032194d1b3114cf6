// The services the start-up steps call in other areas, behind narrow functions of their own:
// the areas that own them (workspace settings and overrides, model parameters, MCP servers,
// included files, permission settings) plug in here. Until one is part of the build, its step
// fails with a clear error whenever its input is used; it is never skipped silently.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/invocation.h"
#include "base/error.h"

namespace kavrin::app {

struct WorkspaceView {
  std::optional<std::string> permission_mode;
  std::vector<std::string> disallowed_tools;
  std::vector<std::string> append_system_prompt;
};

// .kavrin/settings.json of the work dir.
base::Result<WorkspaceView> read_workspace_settings(const std::string& work_dir);
// The --setting values.
base::Result<SessionOverrides> read_setting_overrides(const std::vector<std::string>& items);
// --model-config, stored process-wide for the model requests.
base::Result<void> install_model_params(const std::filesystem::path& file);
// The session-only status-line command (none clears it).
void install_statusline_override(const std::optional<std::string>& command);
// --mcp-config, stored process-wide as the session's MCP servers.
base::Result<void> install_session_mcp_servers(const std::filesystem::path& file);
// The --include files read relative to `base_dir`, rendered as one system-prompt section.
base::Result<std::string> render_include_section(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& base_dir);
// The extra system-prompt texts, stored process-wide for every system prompt.
void install_user_instructions(std::vector<std::string> texts);

struct PermissionInputs {
  std::optional<std::string> mode;
  std::optional<std::string> fallback_mode;
  std::vector<std::string> base_disallowed;
  std::vector<std::string> disallowed;
  std::vector<std::string> allowed;
};
// Validates the mode and stores the process-wide permission settings.
base::Result<void> install_permission_settings(const PermissionInputs& inputs);

}  // namespace kavrin::app
