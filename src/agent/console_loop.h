// The agent loop for a person at the terminal (text-mode one-shot run, suite and agent steps):
// the turn loop with its events printed on standard output instead of sent to a front end,
// and the questions of the tool-call gate asked inline on the terminal.
//
// The answer text is gathered per reply and printed once, rendered, when the reply is
// complete: before the reply's first tool line, or before the run ends. Tool activity shows
// as "· name" and then ✓ or ✗ with the call's summary on the same line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_loop.h"
#include "base/channel.h"
#include "events/agent_event.h"
#include "gate/allow_rules.h"
#include "tools/subagent_context.h"

namespace kavrin::agent {

// Writes text to the terminal's standard output (and flushes it).
using ConsoleWriter = std::function<void(std::string_view text)>;
// Prints one complete answer text (rendered Markdown in the product).
using AnswerPrinter = std::function<void(std::string_view text)>;
// Asks one yes/no question and blocks until it is answered; true only for yes.
using QuestionAsker = std::function<bool(std::string_view question)>;

inline constexpr size_t kToolSummaryChars = 140;

// The console line of one event: tool_start, tool_output and tool_done have one, every other
// event none. Text chosen by the model or a tool is cleaned of terminal controls; colour
// sequences are written only when `styled`.
std::string format_agent_event(const events::AgentEvent& event, bool styled);

// Prints one event on standard output, styled when standard output is a terminal and NO_COLOR
// is unset or empty; flushes after tool_start and tool_output.
void print_agent_event(const events::AgentEvent& event);

// The console side of one run. The loop's events wait in their channel and are printed on
// the loop's own thread at the points where it hands over control: before each iteration,
// before each tool call (so a question follows its tool line) and at the end of the run.
class ConsoleEventPrinter {
 public:
  ConsoleEventPrinter(base::Receiver<events::AgentEvent> events, ConsoleWriter write,
                      AnswerPrinter print_answer, bool styled);

  // Prints every event sent so far.
  void catch_up();

 private:
  void handle(events::AgentEvent& event);
  void print_reply_text();

  std::mutex mu_;
  base::Receiver<events::AgentEvent> events_;
  ConsoleWriter write_;
  AnswerPrinter print_answer_;
  bool styled_ = false;
  std::string reply_text_;
};

struct ConsoleRunOptions {
  // The work dir; also where the workspace hooks are read. Absent in suite and agent steps.
  std::optional<std::string> work_dir;
  ModelSettings settings;
  uint64_t max_iterations = 25;
  // The saved allow rules, consulted before asking; none in suite and agent steps.
  std::optional<gate::AllowRules> allow_rules;
  // run -y: nothing is asked; calls the permission settings refuse stay refused.
  bool skip_confirmations = false;
  // Suite and agent steps: with skip_confirmations, a change in a guarded folder is still
  // refused unless the permission mode is bypass.
  bool refuse_guarded = false;

  AnswerPrinter print_answer;  // none: the text written as it is
  QuestionAsker ask;           // none: gate::confirm_yes_no
  ConsoleWriter write;         // none: standard output
  std::optional<bool> styled;  // none: as standard output and NO_COLOR say
  StreamFunction stream;       // none: the model client
  // Raised to stop the run (a stop signal): nothing new starts; none: a flag of its own.
  std::shared_ptr<std::atomic<bool>> interrupt;
  // The Task tool's sub-agents: lent this run's approval road while it lasts.
  tools::SubagentContextHandle subagents;
};

// Carries one task (already the last user message of `conversation`) to its answer.
base::Result<events::AgentRunResult> run_agent_console(ContextServices& conversation,
                                                       const tools::ToolRegistry& registry,
                                                       const ConsoleRunOptions& options);

}  // namespace kavrin::agent
