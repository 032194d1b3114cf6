#include "app/oneshot_run.h"

#include <utility>

#include "agent/agent_definitions.h"
#include "agent/conversation_services.h"
#include "agent/task_tool.h"
#include "app/dispatch.h"
#include "base/utf8.h"
#include "cli/additional_dirs.h"
#include "config/config_store.h"
#include "context/included_files.h"
#include "context/system_prompt.h"
#include "gate/permission_settings.h"
#include "mcp/server_list.h"
#include "mcp/tool_listing.h"
#include "net/http.h"
#include "platform/stdin_reader.h"
#include "platform/terminal.h"
#include "tools/subagent_context.h"
#include "tools/todo.h"

namespace kavrin::app {

namespace {

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

cli::OutputFormat effective_format(const RunOptions& options) {
  if (options.output_format) return *options.output_format;
  return options.json ? cli::OutputFormat::Json : cli::OutputFormat::Text;
}

}  // namespace

agent::ModelSettings PreparedRun::settings() const {
  return agent::ModelSettings{config.llm_api_base, model, config.llm_api_key.value_or("")};
}

RunOptions run_options_for_run(const Invocation& inv, const cli::RunCommand& run) {
  RunOptions o;
  o.task_words = run.prompt;
  o.model = run.model ? run.model : inv.overrides.model;
  o.attached_dirs = inv.cli.add_dir;
  o.max_turns = inv.cli.max_turns;
  o.yes = run.yes;
  o.json = inv.cli.json;
  o.output_format = inv.cli.output_format;
  o.verbose = inv.cli.verbose;
  return o;
}

RunOptions run_options_for_print(const Invocation& inv) {
  RunOptions o;
  o.task_words = {inv.cli.print.value_or("")};
  o.model = inv.overrides.model;
  o.attached_dirs = inv.cli.add_dir;
  o.max_turns = inv.cli.max_turns;
  o.json = inv.cli.json;
  o.output_format = inv.cli.output_format;
  o.verbose = inv.cli.verbose;
  return o;
}

base::Result<std::string> obtain_task(const std::vector<std::string>& words) {
  std::string task(base::trim(join_words(words)));
  if (task.empty() && !platform::is_terminal(platform::StdStream::In)) {
    std::string input = KV_TRY(platform::read_stdin_to_end());
    if (!base::is_valid_utf8(input)) return base::Error("standard input is not valid UTF-8");
    task = std::string(base::trim(input));
  }
  if (task.empty()) return base::Error(kNoTaskText);
  return task;
}

base::Result<PreparedRun> prepare_run(const RunOptions& options, const Invocation& inv) {
  PreparedRun run;
  run.task = KV_TRY(obtain_task(options.task_words));

  run.config = KV_TRY(config::load_config());
  if (!run.config.llm_api_key) return base::Error(kNoKeyText);
  // Every road from here sends a request: the HTTP module loads beside the remaining set-up.
  run.net_warmup = std::jthread([] { (void)net::http_client(); });

  run.work_dir = inv.work_dir;
  // The main body read the workspace settings of this work dir at start-up.
  const config::WorkspaceSettings& workspace = inv.workspace;
  if (options.model) {
    run.model = *options.model;
  } else if (workspace.llm_model) {
    run.model = *workspace.llm_model;
  } else {
    run.model = run.config.llm_model;
  }
  run.max_iterations = options.max_turns ? *options.max_turns : run.config.max_iterations;

  run.attached_dirs = KV_TRY(cli::resolve_additional_dirs(options.attached_dirs));

  run.registry = std::make_shared<tools::ToolRegistry>(
      tools::build_tool_registry(run.work_dir, run.attached_dirs, tools::make_todo_store()));

  // Each listing connection is closed once its tools are listed; calls connect anew.
  std::vector<config::McpServerProfile> servers = mcp::merged_mcp_servers(run.config.mcp_servers);
  if (!servers.empty()) {
    tools::register_mcp_tools(*run.registry, mcp::collect_mcp_tools(servers), servers);
  }

  agent::install_task_tool();
  std::vector<tools::AgentDefinition> agents =
      agent::load_agent_definitions(std::filesystem::path(run.work_dir));
  run.subagents = tools::new_subagent_context(
      run.config.llm_api_base, run.model, run.config.llm_api_key.value_or(""), run.max_iterations,
      run.work_dir, *run.registry, std::move(agents));
  tools::register_tool(*run.registry, tools::Tool::task(run.subagents));

  std::string prompt = context::build_system_prompt(run.work_dir, *run.registry, std::nullopt);
  context::render_additional_directories(prompt, run.attached_dirs);
  std::vector<llm::Message> messages;
  messages.push_back(llm::Message::system(std::move(prompt)));
  messages.push_back(llm::Message::user(run.task));
  run.conversation = std::make_unique<agent::PlainConversation>(std::move(messages));

  run.format = effective_format(options);
  run.allow_rules = gate::load_allow_rules();
  run.plan_mode = gate::permission_settings_snapshot().mode == gate::PermissionMode::Plan;
  run.yes = options.yes;
  run.verbose = options.verbose;
  return run;
}

base::Result<int> cmd_run(const RunOptions& options, const Invocation& inv, const RunSeams& seams) {
  PreparedRun run = KV_TRY(prepare_run(options, inv));
  if (run.plan_mode) return run_plan_only(run, seams);
  switch (run.format) {
    case cli::OutputFormat::Text:
      return run_text_output(run, seams);
    case cli::OutputFormat::Json:
      return run_json_output(run, seams);
    case cli::OutputFormat::StreamJson:
      return run_stream_json_output(run, seams);
  }
  return run_text_output(run, seams);
}

base::Result<int> handle_run(Invocation& inv) {
  const auto& run = std::get<cli::RunCommand>(*inv.cli.command);
  return cmd_run(run_options_for_run(inv, run), inv);
}

base::Result<int> handle_print_run(Invocation& inv) {
  return cmd_run(run_options_for_print(inv), inv);
}

}  // namespace kavrin::app
