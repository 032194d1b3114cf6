// The text road and the plan-only road of the one-shot run.
#include <utility>

#include "agent/console_loop.h"
#include "agent/plan_request.h"
#include "app/oneshot_output.h"
#include "app/oneshot_run.h"
#include "llm/model_facts.h"
#include "platform/std_output.h"
#include "render/cards.h"
#include "render/markdown_document.h"

namespace kavrin::app {

// Prices the four token counts of the result for the given model; the result is only an estimate.
double run_cost(const std::string& model, const events::AgentRunResult& r) {
  return llm::estimate_cost(
      llm::UsageCounts{r.input_tokens, r.output_tokens, r.cache_hit_tokens, r.cache_miss_tokens},
      model);
}

// Asks the model for a plan over the conversation's two messages, without running tools; the run's
// stop flag is its interrupt.
base::Result<int> run_plan_only(PreparedRun& run, const RunSeams& seams) {
  agent::PlanRequestOptions options;
  options.stream = seams.stream;
  options.interrupt = run.stop;
  events::Plan plan =
      agent::generate_plan(run.config.llm_api_base, run.model, run.config.llm_api_key.value_or(""),
                           run.conversation->messages(), options);
  // An empty plan is the run's error and nothing reaches standard output.
  if (plan.steps.empty()) return base::Error(kNoPlanText);
  // Json and StreamJson both print one pretty plan document, not stream lines.
  if (run.format == cli::OutputFormat::Text) {
    write_stdout_line(render::render_plan_checklist(plan));
  } else {
    write_stdout_line(pretty_json(plan_json(plan)));
  }
  return 0;
}

base::Result<int> run_text_output(PreparedRun& run, const RunSeams& seams) {
  // The header goes to standard error so standard output carries only the answer.
  write_stderr_text(run_header_line(run.model) + "\n");

  agent::ConsoleRunOptions options;
  options.work_dir = run.work_dir;
  options.settings = run.settings();
  options.max_iterations = run.max_iterations;
  options.allow_rules = run.allow_rules;
  options.skip_confirmations = run.yes;
  options.print_answer = [](std::string_view text) { render::print_markdown(text); };
  options.stream = seams.stream;
  options.interrupt = run.stop;
  options.subagents = run.subagents;
  // The answer is printed as markdown through print_answer; a failure of the loop becomes the
  // run's error rather than an exit status.
  events::AgentRunResult result =
      KV_TRY(agent::run_agent_console(*run.conversation, *run.registry, options));
  // An answer that never reached its reader is no run to report as done.
  if (platform::stdout_failed()) return 1;

  EndLineFacts facts;
  facts.model = run.model;
  facts.api_base = run.config.llm_api_base;
  facts.cost = run_cost(run.model, result);
  facts.verbose = run.verbose;
  // The end lines follow the answer, also on standard error.
  write_stderr_text(run_end_lines(result, facts));
  // A loop that finished still exits with 1 when any tool call failed.
  return result.tool_errors > 0 ? 1 : 0;
}

}  // namespace kavrin::app
