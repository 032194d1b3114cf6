#include "app/startup_services.h"

#include <mutex>

#include "platform/fs.h"

namespace kavrin::app {

namespace {

base::Error unavailable(const std::string& what) {
  return base::Error(what + " is not available in this build");
}

}  // namespace

base::Result<WorkspaceView> read_workspace_settings(const std::string& work_dir) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(work_dir) / ".kavrin" / "settings.json", ec))
    return unavailable("reading .kavrin/settings.json");
  return WorkspaceView{};
}

base::Result<SessionOverrides> read_setting_overrides(const std::vector<std::string>& items) {
  if (!items.empty()) return unavailable("--setting");
  return SessionOverrides{};
}

base::Result<void> install_model_params(const std::filesystem::path&) {
  return unavailable("--model-config");
}

void install_statusline_override(const std::optional<std::string>&) {}

base::Result<void> install_session_mcp_servers(const std::filesystem::path&) {
  return unavailable("--mcp-config");
}

base::Result<std::string> render_include_section(const std::vector<std::filesystem::path>&,
                                                 const std::filesystem::path&) {
  return unavailable("--include");
}

void install_user_instructions(std::vector<std::string>) {}

base::Result<void> install_permission_settings(const PermissionInputs& in) {
  bool defaults = !in.mode && !in.fallback_mode && in.base_disallowed.empty() &&
                  in.disallowed.empty() && in.allowed.empty();
  if (!defaults) return unavailable("permission settings (modes and tool lists)");
  return base::ok();
}

}  // namespace kavrin::app
