/*
 * Turns a one-shot command line into RunOptions, reads the task, builds the PreparedRun and hands
 * it to one output road. run_options_for_run and run_options_for_print only copy options out of
 * the invocation. prepare_run goes in a fixed order: the task (words, else piped standard input),
 * the configuration, the key check, the shared run set-up, then a conversation seeded with the
 * system prompt and the task. cmd_run keeps a StopFlag over the run's stop flag while the chosen
 * road runs, and a plan-mode permission snapshot sends every format to the plan-only road.
 */
#include "app/oneshot_run.h"

#include <utility>

#include "agent/conversation_services.h"
#include "agent/task_tool.h"
#include "app/dispatch.h"
#include "base/utf8.h"
#include "config/config_store.h"
#include "platform/stdin_reader.h"
#include "platform/stop_actions.h"
#include "platform/terminal.h"

namespace kavrin::app {

namespace {

// Joins with exactly one blank between words and none at either end; an empty vector gives "".
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// An explicit output format wins over --json: json set with output_format StreamJson gives
// StreamJson; neither gives Text.
cli::OutputFormat effective_format(const RunOptions& options) {
  if (options.output_format) return *options.output_format;
  return options.json ? cli::OutputFormat::Json : cli::OutputFormat::Text;
}

}  // namespace

RunOptions run_options_for_run(const Invocation& inv, const cli::RunCommand& run) {
  RunOptions o;
  o.task_words = run.prompt;
  // The run subcommand's -m wins over the --setting model; when both are absent, prepare_run_setup
  // falls back to the workspace model, then the configuration's.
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
  // Always exactly one word, "" when -p had no value, so obtain_task then turns to standard input.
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
  // Standard input is read only when no words remain and it is not a terminal, so an interactive
  // session never blocks waiting for input.
  if (task.empty() && !platform::is_terminal(platform::StdStream::In)) {
    std::string input = KV_TRY(platform::read_stdin_to_end());
    // The bytes are checked before trimming; invalid UTF-8 is an error rather than a task.
    if (!base::is_valid_utf8(input)) return base::Error("standard input is not valid UTF-8");
    task = std::string(base::trim(input));
  }
  // Input of white space only trims to empty and gets the same error.
  if (task.empty()) return base::Error(kNoTaskText);
  return task;
}

base::Result<PreparedRun> prepare_run(const RunOptions& options, const Invocation& inv,
                                      const RunSeams& seams) {
  PreparedRun run;
  // The task comes before the configuration, so a missing task is reported even when no key is
  // set.
  run.task = KV_TRY(obtain_task(options.task_words));

  RunSetupInputs inputs;
  inputs.config = KV_TRY(config::load_config());
  // The set-up never starts without a key: no registry, no MCP listing.
  if (!inputs.config.llm_api_key) return base::Error(kNoKeyText);
  inputs.work_dir = inv.work_dir;
  // The main body read the workspace settings of this work dir at start-up.
  inputs.workspace = inv.workspace;
  inputs.model = options.model;
  inputs.max_turns = options.max_turns;
  inputs.attached_dirs = options.attached_dirs;
  inputs.services = seams.services;
  // A test's model stands in for the sub-agents' model too.
  if (seams.stream && !inputs.services.task)
    inputs.services.task = agent::task_runner(agent::TaskToolServices{seams.stream, {}, {}, {}});
  // Only the RunSetup base part is assigned, so run.task set above survives.
  static_cast<RunSetup&>(run) = KV_TRY(prepare_run_setup(std::move(inputs)));

  // The conversation starts with two messages, the system prompt first and the task as the user's
  // message.
  std::vector<llm::Message> messages;
  messages.push_back(llm::Message::system(run.system_prompt));
  messages.push_back(llm::Message::user(run.task));
  run.conversation = std::make_unique<agent::PlainConversation>(std::move(messages));

  run.format = effective_format(options);
  // Plan mode comes from the permission snapshot taken at the end of the set-up, not from
  // RunOptions.
  run.plan_mode = run.permissions.mode == gate::PermissionMode::Plan;
  run.yes = options.yes;
  run.verbose = options.verbose;
  return run;
}

base::Result<int> cmd_run(const RunOptions& options, const Invocation& inv, const RunSeams& seams) {
  PreparedRun run = KV_TRY(prepare_run(options, inv, seams));
  // Lent until the roads below end; the browser the run may start is closed by the stop.
  platform::StopFlag stop_flag(run.stop);
  // Plan mode outranks every format; the format then only decides how the plan is printed.
  if (run.plan_mode) return run_plan_only(run, seams);
  switch (run.format) {
    case cli::OutputFormat::Text:
      return run_text_output(run, seams);
    case cli::OutputFormat::Json:
      return run_json_output(run, seams);
    case cli::OutputFormat::StreamJson:
      return run_stream_json_output(run, seams);
  }
  // Reached only for a value outside the three enumerators.
  return run_text_output(run, seams);
}

base::Result<int> handle_run(Invocation& inv) {
  // The command must hold a RunCommand; std::get throws std::bad_variant_access otherwise.
  const auto& run = std::get<cli::RunCommand>(*inv.cli.command);
  return cmd_run(run_options_for_run(inv, run), inv);
}

base::Result<int> handle_print_run(Invocation& inv) {
  return cmd_run(run_options_for_print(inv), inv);
}

}  // namespace kavrin::app
