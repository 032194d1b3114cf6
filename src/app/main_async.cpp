#include "app/main_async.h"

#include <cstdio>
#include <variant>

#include "app/chat_start.h"
#include "app/dispatch.h"
#include "app/startup_services.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "cli/workdir.h"
#include "config/config_migrate.h"
#include "config/config_store.h"
#include "config/model_params.h"
#include "config/session_slots.h"
#include "config/workspace_trust.h"
#include "gate/confirm_prompt.h"
#include "gate/permission_settings.h"
#include "mcp/server_list.h"
#include "platform/env.h"
#include "platform/std_output.h"
#include "platform/terminal.h"

namespace kavrin::app {

namespace {

// The roads that run tools for the work dir: interactive chat and the one-shot run.
bool runs_tools(const cli::Cli& cli) {
  if (!cli.command) return true;  // -p, or chat by default
  return std::holds_alternative<cli::ChatCommand>(*cli.command) ||
         std::holds_alternative<cli::RunCommand>(*cli.command);
}

// The interactive chat: the `chat` command, or no command and no -p.
bool is_chat(const cli::Cli& cli) {
  if (!cli.command) return !cli.print.has_value();
  return std::holds_alternative<cli::ChatCommand>(*cli.command);
}

// Where somebody can answer the trust question: the REPL and a text run, at a terminal.
bool can_ask_trust(const cli::Cli& cli) {
  if (!gate::terminal_can_answer()) return false;
  bool one_shot = cli.print.has_value() ||
                  (cli.command && std::holds_alternative<cli::RunCommand>(*cli.command));
  return !one_shot || cli::effective_output_format(cli) == cli::OutputFormat::Text;
}

// The work dir's own requests apply only where it is trusted: asked once at a terminal,
// else ignored with one warning on the roads that would have used them. The decision and the
// settings come from one read of each file.
void settle_trust(Invocation& inv) {
  using config::WorkspaceFile;
  config::WorkspaceFiles files{.work_dir = base::path_from_text(inv.work_dir)};
  files.settings = config::read_workspace_file(files.work_dir, WorkspaceFile::Settings);
  config::WorkspaceSettings raw = config::load_workspace_settings(files);
  const bool asks_trust = gate::permission_mode_loosens(raw.permission_mode) || raw.statusline;
  // A road that runs no tool needs the hooks file only for the digest.
  if (runs_tools(inv.cli) || asks_trust)
    files.hooks = config::read_workspace_file(files.work_dir, WorkspaceFile::Hooks);
  if (!runs_tools(inv.cli)) {
    gate::WorkspaceTrust quiet;
    if (asks_trust) quiet.trusted = config::workspace_trusted(files);
    inv.workspace = gate::apply_workspace_trust(std::move(raw), quiet);
    return;
  }
  gate::TrustAsker ask;
  if (can_ask_trust(inv.cli)) ask = gate::confirm_yes_no;
  inv.trust = gate::settle_workspace_trust(files, raw, ask);
  if (!inv.trust.warning.empty()) {
    platform::write_stderr(base::strip_terminal_controls(inv.trust.warning) + "\n");
  }
  inv.workspace = gate::apply_workspace_trust(std::move(raw), inv.trust);
}

base::Result<void> prepare(Invocation& inv) {
  const cli::Cli& cli = inv.cli;

  settle_trust(inv);
  inv.overrides = KV_TRY(config::parse_setting_overrides(cli.setting));

  std::optional<std::string> mode = cli.permission_mode;
  if (!mode) mode = inv.overrides.permission_mode;

  if (cli.model_config) {
    config::ModelParams params =
        KV_TRY(config::parse_model_params(base::path_text(*cli.model_config)));
    config::set_model_params_override(params);
  }
  config::set_statusline_override(inv.overrides.statusline);
  if (cli.mcp_config) {
    auto servers = KV_TRY(mcp::load_mcp_config_file(base::path_text(*cli.mcp_config)));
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
  KV_TRY_VOID(config::check_environment_values());
  // Every path the tools take is text: a work dir whose name is no UTF-8 cannot be named
  // faithfully, and a lossy name would point somewhere else.
  if (auto dir = platform::current_dir(); dir && !base::is_valid_utf8(base::path_text(*dir)))
    return base::Error("工作目录的路径不是有效的 UTF-8，无法在其中运行：" +
                       base::strip_terminal_controls(base::lossy_utf8(base::path_text(*dir))));
  inv.work_dir = cli::current_dir_text();
  // The chat holds its terminal and its log before its first question.
  std::optional<ChatStart> chat_start;
  if (is_chat(inv.cli) && platform::is_terminal(platform::StdStream::In)) {
    chat_start.emplace(inv.cli.verbose);
    inv.chat_warnings = chat_start->warnings();
  }
  KV_TRY_VOID(prepare(inv));
  return route_for(inv).handler(inv);
}

}  // namespace kavrin::app
