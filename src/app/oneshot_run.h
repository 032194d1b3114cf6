// The one-shot run (`kavrin run ...`, `kavrin -p ...`): one task carried to its end without a
// conversation with the user, reported as text, as one json document or as stream-json lines.
// Nothing is stored: the conversation lives in memory only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/context_services.h"
#include "agent/model_request.h"
#include "app/invocation.h"
#include "app/run_setup.h"
#include "base/error.h"
#include "cli/cli.h"
#include "config/config_record.h"
#include "events/run_record.h"
#include "gate/allow_rules.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace kavrin::app {

struct RunOptions {
  // run: the PROMPT words; -p: exactly the option's value (empty when given without one).
  std::vector<std::string> task_words;
  std::optional<std::string> model;
  std::vector<std::string> attached_dirs;
  std::optional<uint64_t> max_turns;
  bool yes = false;  // run -y; never for -p
  bool json = false;
  std::optional<cli::OutputFormat> output_format;
  bool verbose = false;
};

// `run` from its subcommand, `-p` from the option; the --setting model stands in for -m.
RunOptions run_options_for_run(const Invocation& inv, const cli::RunCommand& run);
RunOptions run_options_for_print(const Invocation& inv);

inline constexpr const char* kNoTaskText =
    "Please provide a task description. Example: kavrin run fix-the-bug (or pipe it via "
    "stdin: echo \"fix the bug\" | kavrin run)";
inline constexpr const char* kNoKeyText =
    "No LLM API key configured.\nSet it with:\n  kavrin config set llm_api_key <your-key>\n"
    "  or export KAVRIN_LLM_API_KEY=<your-key>";
inline constexpr const char* kNoPlanText = "模型未产出可执行计划，请重试或换模型";

// The task: the words joined with one blank and trimmed; when that is empty and standard input
// is no terminal, standard input read to its end (UTF-8) and trimmed. Empty: kNoTaskText.
base::Result<std::string> obtain_task(const std::vector<std::string>& words);

// Everything one road needs: the run set-up shared with every front end, and what only a
// one-shot run has.
struct PreparedRun : RunSetup {
  std::string task;
  std::unique_ptr<agent::ContextServices> conversation;
  cli::OutputFormat format = cli::OutputFormat::Text;
  bool plan_mode = false;
  bool yes = false;
  bool verbose = false;
  // The run's interrupt: raised by a stop signal (and by output nobody reads), so that nothing
  // new starts while the stop closes what the run started.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// Seams for tests and benchmarks; the product leaves them empty.
struct RunSeams {
  agent::StreamFunction stream;  // none: the model client
  tools::ToolServices services;  // empty members: the product's
};

// How long the gate of a json or stream-json run waits for an answer to a confirmation:
// 60 s, or KAVRIN_CONFIRMATION_TIMEOUT_MS when set to a number (tests shorten it).
std::chrono::milliseconds run_confirmation_limit();

// The estimated cost of a run in yuan.
double run_cost(const std::string& model, const events::AgentRunResult& result);

// The task, the configuration and the key check, then the run set-up; each failure is the
// run's error, and nothing is printed.
base::Result<PreparedRun> prepare_run(const RunOptions& options, const Invocation& inv,
                                      const RunSeams& seams = {});

// The whole run: the exit status (1 when tool calls failed, or the loop failed in json or
// stream-json output), or the run's error.
base::Result<int> cmd_run(const RunOptions& options, const Invocation& inv,
                          const RunSeams& seams = {});

// The roads after the set-up.
base::Result<int> run_plan_only(PreparedRun& run, const RunSeams& seams);
base::Result<int> run_text_output(PreparedRun& run, const RunSeams& seams);
base::Result<int> run_json_output(PreparedRun& run, const RunSeams& seams);
base::Result<int> run_stream_json_output(PreparedRun& run, const RunSeams& seams);

}  // namespace kavrin::app
