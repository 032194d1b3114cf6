#include "app/main_async.h"

#include <algorithm>

#include "app/dispatch.h"
#include "app/startup_services.h"
#include "cli/workdir.h"
#include "config/config_store.h"

namespace kavrin::app {

namespace {

void append_missing(std::vector<std::string>& list, const std::vector<std::string>& more) {
  for (const auto& item : more)
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// `completions` prints a script generated from the command definition and reads nothing: the
// workspace settings and config.toml are skipped for it, the command line's own values are
// still checked.
bool reads_no_files(const cli::Cli& cli) {
  return cli.command && std::holds_alternative<cli::CompletionsCommand>(*cli.command);
}

base::Result<void> prepare(Invocation& inv) {
  const cli::Cli& cli = inv.cli;
  const bool light = reads_no_files(cli);

  WorkspaceView workspace;
  if (!light) workspace = KV_TRY(read_workspace_settings(inv.work_dir));
  inv.overrides = KV_TRY(read_setting_overrides(cli.setting));

  std::optional<std::string> mode = cli.permission_mode;
  if (!mode) mode = inv.overrides.permission_mode;

  if (cli.model_config) KV_TRY_VOID(install_model_params(*cli.model_config));
  install_statusline_override(inv.overrides.statusline);
  if (cli.mcp_config) KV_TRY_VOID(install_session_mcp_servers(*cli.mcp_config));

  std::vector<std::string> extra = cli.append_system_prompt;
  append_missing(extra, inv.overrides.append_system_prompt);
  append_missing(extra, workspace.append_system_prompt);
  if (!cli.include.empty()) {
    std::string section = KV_TRY(render_include_section(cli.include, cli::current_dir_or_dot()));
    if (!section.empty()) extra.push_back(std::move(section));
  }
  install_user_instructions(std::move(extra));

  // A configuration that cannot be loaded stands in as the defaults here; the handlers that
  // need it load it again and report the error.
  config::KavrinConfig cfg = config::default_config();
  if (!light) {
    auto loaded = config::load_config();
    if (loaded.ok()) cfg = std::move(loaded).value();
  }

  PermissionInputs perms;
  perms.base_disallowed = cfg.disallowed_tools;
  append_missing(perms.base_disallowed, workspace.disallowed_tools);
  append_missing(perms.base_disallowed, inv.overrides.disallowed_tools);

  if (cli.dangerously_skip_permissions && !cli.allow_dangerously_skip_permissions)
    return base::Error(
        "--dangerously-skip-permissions 默认禁用：须 --allow-dangerously-skip-permissions "
        "显式解锁（防误用）");
  if (cli.dangerously_skip_permissions) mode = "bypass";

  perms.mode = mode;
  perms.fallback_mode = workspace.permission_mode ? workspace.permission_mode : cfg.permission_mode;
  perms.disallowed = cli.disallowed_tools;
  perms.allowed = cli.allowed_tools;
  return install_permission_settings(perms);
}

}  // namespace

base::Result<int> main_async(cli::Cli cli) {
  Invocation inv{std::move(cli), cli::current_dir_text(), {}};
  KV_TRY_VOID(prepare(inv));
  return route_for(inv).handler(inv);
}

}  // namespace kavrin::app
