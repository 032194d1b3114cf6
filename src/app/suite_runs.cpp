// `suite SLUG` and `agent SLUG`: work defined on the platform, carried out by the console agent
// loop with every question answered yes (what the permission settings refuse stays refused,
// and so does a change in a guarded folder unless the permission mode is bypass).
// Progress lines go to standard error.
#include "agent/console_loop.h"
#include "agent/conversation_services.h"
#include "app/console_out.h"
#include "app/dispatch.h"
#include "app/oneshot_run.h"
#include "app/platform_client.h"
#include "app/run_setup.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/config_store.h"
#include "context/included_files.h"
#include "context/system_prompt.h"
#include "render/markdown_document.h"

namespace kavrin::app {

namespace {

// Platform text is outside input: nothing of it drives the terminal.
std::string clean(std::string_view text) {
  return base::strip_terminal_controls(text);
}

// Only the configuration, work dir, workspace and --add-dir folders of the invocation go into the
// run setup.
base::Result<RunSetup> prepare(const Invocation& inv, config::KavrinConfig cfg) {
  RunSetupInputs inputs;
  inputs.config = std::move(cfg);
  inputs.work_dir = inv.work_dir;
  inputs.workspace = inv.workspace;
  inputs.attached_dirs = inv.cli.add_dir;
  return prepare_run_setup(std::move(inputs));
}

// One agent run to its answer, asking nothing.
base::Result<events::AgentRunResult> run_steps(RunSetup& run, std::string system_prompt,
                                               std::string task) {
  // Each run starts from just these two messages, so no earlier step's conversation carries over.
  std::vector<llm::Message> messages;
  messages.push_back(llm::Message::system(std::move(system_prompt)));
  messages.push_back(llm::Message::user(std::move(task)));
  agent::PlainConversation conversation(std::move(messages));
  agent::ConsoleRunOptions options;
  options.settings = run.settings();
  options.max_iterations = run.max_iterations;
  options.skip_confirmations = true;
  // Work from the platform may not plant what runs later (hooks, git configuration) unasked.
  options.refuse_guarded = true;
  // The final answer is rendered on the terminal as Markdown.
  options.print_answer = [](std::string_view text) { render::print_markdown(text); };
  options.subagents = run.subagents;
  return agent::run_agent_console(conversation, *run.registry, options);
}

// A fresh prompt for each step: the work dir may have changed since the last one (the project
// summary is the run's).
std::string fresh_system_prompt(const RunSetup& run) {
  std::string prompt = context::build_system_prompt(
      base::path_from_text(run.work_dir), *run.registry, std::nullopt, run.prompt_options);
  // The attached folders are appended to the prompt after it is built.
  context::render_additional_directories(prompt, run.attached_dirs);
  return prompt;
}

std::string echo_of(const std::string& answer) {
  // At most 300 characters of the answer are echoed, cleaned of controls. "..." is added only when
  // the cut made the echo shorter than the full answer.
  std::string_view head = base::take_chars(answer, 300);
  return "  -> " + clean(head) + (head.size() < answer.size() ? "..." : "") + "\n";
}

}  // namespace

// The header is printed before the empty-steps and missing-key checks, so it appears even when the
// command then fails.
base::Result<int> handle_suite(Invocation& inv) {
  const std::string& slug = std::get<cli::SuiteCommand>(*inv.cli.command).slug;
  config::KavrinConfig cfg = KV_TRY(config::load_config());
  PlatformClient client = platform_client_new(cfg.api_base, cfg.api_token);
  SuiteDetail suite = KV_TRY(client.get_suite(slug));

  std::string head = "---- Suite: " + clean(suite.title) + " ----\n";
  if (suite.description) head += clean(*suite.description) + "\n";
  // Missing tags join to empty text.
  head += "Steps: " + std::to_string(suite.step_count) +
          " | Tags: " + clean(base::join(suite.tags.value_or(std::vector<std::string>{}), ", ")) +
          "\n\n";
  print_err(head);
  if (suite.steps.empty()) return base::Error("Suite has no steps to execute.");
  if (!cfg.llm_api_key) return base::Error(kNoKeyText);

  // One setup serves every step; only the system prompt and the conversation are rebuilt for each
  // step.
  RunSetup run = KV_TRY(prepare(inv, std::move(cfg)));
  uint64_t total = 0;
  for (const SuiteStep& step : suite.steps) {
    std::string label = "Step " + std::to_string(step.position) + "/" +
                        std::to_string(suite.step_count) + ": " + step.step_title;
    print_err("---- " + clean(label) + " ----\n");
    // The task carries the raw suite texts, not the cleaned ones, because it goes to the model
    // rather than the terminal. A missing description reads as 无.
    std::string task =
        "你正在执行任务套件「" + suite.title + "」的步骤 " + std::to_string(step.position) + "/" +
        std::to_string(suite.step_count) + "。\n\n任务说明：" + suite.description.value_or("无") +
        "\n\n请执行以下步骤，完成后简要报告结果：\n\n## " + step.step_title + "\n\n" + step.content;
    // The first failing step ends the suite with its error, and later steps do not run.
    events::AgentRunResult result = KV_TRY(run_steps(run, fresh_system_prompt(run), task));
    // The iterations of all steps add up to the total shown in the closing line.
    total += result.iterations;
    print_err(echo_of(result.response) + "\n");
  }
  print_err("---- Suite done (" + std::to_string(suite.step_count) + " steps, " +
            std::to_string(total) + " total iterations) ----\n");
  return 0;
}

base::Result<int> handle_agent(Invocation& inv) {
  const std::string& slug = std::get<cli::AgentCommand>(*inv.cli.command).slug;
  config::KavrinConfig cfg = KV_TRY(config::load_config());
  PlatformClient client = platform_client_new(cfg.api_base, cfg.api_token);
  base::Json plan = KV_TRY(client.run_agent_by_name(slug));

  const std::string* name_member = base::string_arg(plan, "name");
  // Without a string name in the plan, the slug is used as the name.
  std::string name = name_member ? *name_member : slug;
  const std::string* suite_member = base::string_arg(plan, "task_suite_title");
  print_err("---- Agent: " + clean(name) + " (suite: " + clean(suite_member ? *suite_member : "") +
            ") ----\n");
  const base::Json* steps = nullptr;
  // The steps must be an array member of an object plan; anything else fails with the
  // missing-steps error.
  if (plan.is_object())
    if (auto it = plan.find("steps"); it != plan.end() && it->is_array()) steps = &*it;
  if (!steps) return base::Error("Agent run plan missing 'steps' array");
  if (steps->empty()) return base::Error("Agent has no steps to execute.");
  print_err("Steps: " + std::to_string(steps->size()) + "\n");

  std::vector<std::string> rules;
  const base::Json* rule_list = nullptr;
  // plan is an object here, since the steps check has passed.
  if (auto it = plan.find("orchestration_rules"); it != plan.end() && it->is_array())
    rule_list = &*it;
  if (rule_list) {
    std::string text = "\nOrchestration rules:\n";
    size_t n = 0;
    for (const auto& r : *rule_list) {
      // n counts every entry, strings or not, so the shown numbers skip non-strings: ["a", 5, "b"]
      // prints "1. a" and "3. b", and only the two strings reach the prompt.
      ++n;
      if (!r.is_string()) continue;
      rules.push_back(r.get<std::string>());
      text += "  " + std::to_string(n) + ". " + clean(rules.back()) + "\n";
    }
    print_err(text);
  }
  print_err("\n");
  if (!cfg.llm_api_key) return base::Error(kNoKeyText);

  RunSetup run = KV_TRY(prepare(inv, std::move(cfg)));
  std::string completion = "执行完成后报告结果。";
  // The default completion text holds unless completion has a string instruction.
  if (auto it = plan.find("completion"); it != plan.end())
    if (const std::string* s = base::string_arg(*it, "instruction")) completion = *s;
  // The rules and the completion text follow the built system prompt under their own headings;
  // with no rules, the rules section is empty.
  std::string system = fresh_system_prompt(run) + "\n\n## 编排规则\n" + base::join(rules, "\n") +
                       "\n\n## 完成指引\n" + completion;

  std::string task =
      "执行智能体「" + name + "」的 " + std::to_string(steps->size()) + " 个步骤：\n\n";
  // All steps go into one task for a single run. A non-object step still adds a section, with
  // position 0 and an empty title and body.
  for (const auto& s : *steps) {
    int64_t position = 0;
    std::string title, body;
    if (s.is_object()) {
      // A non-integer position, or an unsigned one above INT64_MAX, is left at 0 rather than
      // wrapping on conversion.
      if (auto p = s.find("position"); p != s.end() && p->is_number_integer() &&
                                       !(p->is_number_unsigned() && p->get<uint64_t>() > INT64_MAX))
        position = p->get<int64_t>();
      if (const std::string* t = base::string_arg(s, "step_title")) title = *t;
      const std::string* content = base::string_arg(s, "content");
      // When content is empty or missing, the text falls back to content_preview if that is a
      // string.
      if (content && !content->empty())
        body = *content;
      else if (const std::string* preview = base::string_arg(s, "content_preview"))
        body = *preview;
    }
    task += "## 步骤 " + std::to_string(position) + ": " + title + "\n\n" + body + "\n\n";
  }
  print_err("---- Running agent with " + clean(run.model) + " ----\n");
  // Unlike the suite, the answer is not echoed afterwards here; only the iteration count is
  // printed after the run.
  events::AgentRunResult result = KV_TRY(run_steps(run, std::move(system), std::move(task)));
  print_err("---- Agent done (" + std::to_string(result.iterations) + " iterations) ----\n");
  return 0;
}

}  // namespace kavrin::app
