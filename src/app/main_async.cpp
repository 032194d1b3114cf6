#include "app/main_async.h"

#include "app/dispatch.h"
#include "app/startup_services.h"
#include "cli/workdir.h"
#include "config/config_store.h"
#include "config/model_params.h"
#include "config/session_slots.h"
#include "gate/permission_settings.h"
#include "mcp/server_list.h"

namespace kavrin::app {

namespace {

base::Result<void> prepare(Invocation& inv) {
  const cli::Cli& cli = inv.cli;

  inv.workspace = config::load_workspace_settings(inv.work_dir);
  inv.overrides = KV_TRY(config::parse_setting_overrides(cli.setting));

  std::optional<std::string> mode = cli.permission_mode;
  if (!mode) mode = inv.overrides.permission_mode;

  if (cli.model_config) {
    config::ModelParams params = KV_TRY(config::parse_model_params(cli.model_config->string()));
    config::set_model_params_override(params);
  }
  config::set_statusline_override(inv.overrides.statusline);
  if (cli.mcp_config) {
    auto servers = KV_TRY(mcp::load_mcp_config_file(cli.mcp_config->string()));
    mcp::set_session_mcp_servers(std::move(servers));
  }

  std::string included;
  if (!cli.include.empty())
    included = KV_TRY(render_include_section(cli.include, cli::current_dir_or_dot()));
  config::set_user_added_instructions(config::merge_user_added_instructions(
      cli.append_system_prompt, inv.overrides, inv.workspace, included));

  // A configuration that cannot be loaded stands in as the defaults here; the handlers that
  // need it load it again and report the error.
  config::KavrinConfig cfg = config::default_config();
  if (auto loaded = config::load_config(); loaded.ok()) cfg = std::move(loaded).value();
  std::vector<std::string> base_disallowed =
      config::merge_disallowed_tools(cfg, inv.workspace, inv.overrides);

  if (cli.dangerously_skip_permissions && !cli.allow_dangerously_skip_permissions)
    return base::Error(
        "--dangerously-skip-permissions 默认禁用：须 --allow-dangerously-skip-permissions "
        "显式解锁（防误用）");
  if (cli.dangerously_skip_permissions) mode = "bypass";

  std::optional<std::string> fallback =
      inv.workspace.permission_mode ? inv.workspace.permission_mode : cfg.permission_mode;
  auto settings = gate::build_permission_settings(mode, fallback, base_disallowed,
                                                  cli.disallowed_tools, cli.allowed_tools);
  if (!settings.ok()) return std::move(settings).error();
  return base::ok();
}

}  // namespace

base::Result<int> main_async(cli::Cli cli) {
  Invocation inv;
  inv.cli = std::move(cli);
  inv.work_dir = cli::current_dir_text();
  KV_TRY_VOID(prepare(inv));
  return route_for(inv).handler(inv);
}

}  // namespace kavrin::app
