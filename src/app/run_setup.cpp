#include "app/run_setup.h"

#include <utility>

#include "agent/agent_definitions.h"
#include "agent/task_tool.h"
#include "base/path_text.h"
#include "cli/additional_dirs.h"
#include "context/included_files.h"
#include "context/project_detection.h"
#include "context/system_prompt.h"
#include "mcp/tool_caller.h"
#include "mcp/tool_setup.h"
#include "net/http.h"
#include "session/message_log.h"
#include "tools/subagent_context.h"
#include "tools/todo.h"

namespace kavrin::app {

agent::ModelSettings RunSetup::settings() const {
  return agent::ModelSettings{config.llm_api_base, model, config.llm_api_key.value_or("")};
}

tools::TaskRunner product_task_runner(const context::SystemPromptOptions& prompt_options) {
  agent::TaskToolServices task;
  task.base_prompt = [prompt_options](const std::string& work_dir,
                                      const tools::ToolRegistry& registry) {
    return context::build_system_prompt(base::path_from_text(work_dir), registry, std::nullopt,
                                        prompt_options);
  };
  return agent::task_runner(std::move(task));
}

namespace {

tools::SessionLogReader product_session_log_reader() {
  // save_skill reads a message's text only for a tool result's outcome, and the store keeps
  // long results out of the log: a longer text (an answer, say) is not held.
  constexpr size_t kTextBound = size_t{64} << 10;
  return
      [](const std::filesystem::path& log, const std::function<void(llm::Message &&)>& on_message) {
        return session::for_each_log_message(log, kTextBound, on_message);
      };
}

}  // namespace

tools::ToolServices product_tool_services(const context::SystemPromptOptions& prompt_options) {
  return tools::ToolServices{mcp::mcp_tool_caller(), product_task_runner(prompt_options),
                             tools::product_browser_runner(), product_session_log_reader()};
}

base::Result<RunSetup> prepare_run_setup(RunSetupInputs inputs) {
  RunSetup run;
  // Every front end sends a request soon: the HTTP module loads beside the remaining set-up.
  run.net_warmup = std::jthread([] { (void)net::http_client(); });
  run.config = std::move(inputs.config);
  run.work_dir = std::move(inputs.work_dir);
  if (inputs.model) {
    run.model = *inputs.model;
  } else if (inputs.workspace.llm_model) {
    run.model = *inputs.workspace.llm_model;
  } else {
    run.model = run.config.llm_model;
  }
  run.max_iterations = inputs.max_turns ? *inputs.max_turns : run.config.max_iterations;
  run.attached_dirs = KV_TRY(cli::resolve_additional_dirs(inputs.attached_dirs));

  // The version probes run once per run, beside the MCP listing; every prompt reuses them.
  std::optional<std::string> project_summary;
  std::jthread detection([&project_summary, dir = run.work_dir] {
    project_summary =
        context::format_project_summary(context::detect_project_profile(base::path_from_text(dir)));
  });
  // Its Task runner is replaced below, once the project summary is known.
  tools::ToolServices services = product_tool_services();
  const bool task_given = static_cast<bool>(inputs.services.task);
  if (inputs.services.mcp) services.mcp = std::move(inputs.services.mcp);
  if (inputs.services.task) services.task = std::move(inputs.services.task);
  if (inputs.services.browser) services.browser = std::move(inputs.services.browser);
  if (inputs.services.session_log) services.session_log = std::move(inputs.services.session_log);

  tools::TodoStore todos = inputs.todos ? std::move(inputs.todos) : tools::make_todo_store();
  run.registry = std::make_shared<tools::ToolRegistry>(tools::build_tool_registry(
      base::path_from_text(run.work_dir), run.attached_dirs, std::move(todos)));
  tools::register_tool(*run.registry, tools::Tool::browser(std::move(services.browser)));
  tools::register_tool(*run.registry, tools::Tool::save_skill(base::path_from_text(run.work_dir),
                                                              std::move(services.session_log)));

  // Each listing connection is closed once its tools are listed; calls connect anew.
  run.mcp_servers =
      mcp::register_mcp_server_tools(*run.registry, run.config.mcp_servers, services.mcp);

  detection.join();
  run.prompt_options.project_summary = std::move(project_summary);
  if (!task_given) services.task = product_task_runner(run.prompt_options);

  // The sub-agents copy the registry as it stands now: every tool but Task, the MCP tools with
  // their caller included.
  std::vector<tools::AgentDefinition> agents =
      agent::load_agent_definitions(base::path_from_text(run.work_dir));
  run.subagents = tools::new_subagent_context(
      run.config.llm_api_base, run.model, run.config.llm_api_key.value_or(""), run.max_iterations,
      run.work_dir, *run.registry, std::move(agents), std::move(services.task));
  tools::register_tool(*run.registry, tools::Tool::task(run.subagents));

  run.system_prompt = context::build_system_prompt(base::path_from_text(run.work_dir),
                                                   *run.registry, std::nullopt, run.prompt_options);
  context::render_additional_directories(run.system_prompt, run.attached_dirs);

  run.allow_rules = gate::load_allow_rules();
  run.permissions = gate::permission_settings_snapshot();
  return run;
}

}  // namespace kavrin::app
