/*
 * Runs the agent loop in a terminal, with its events sent through a channel that a
 * ConsoleEventPrinter drains only when catch_up is called. That happens at the start of each loop
 * iteration, through the PrintingConversation wrapper, before each confirmation question, and once
 * after the run. The printer holds streamed answer text until a tool starts or the run is done,
 * then prints it ahead of the tool marks. Confirmation goes through a ConsoleToolCallGate and an
 * asker that sub-agents borrow for the run's duration only.
 */
#include "agent/console_loop.h"

#include <cstdio>
#include <utility>
#include <variant>

#include "agent/hooked_tool_gate.h"
#include "agent/subagent_parent.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "events/event_sink.h"
#include "gate/confirm_prompt.h"
#include "gate/tool_gate.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "render/term_style.h"

namespace kavrin::agent {

namespace {

using render::paint;
namespace sgr = render::sgr;

// The write's result is dropped here; a stdout that stopped working is noticed through
// platform::stdout_failed, at each iteration start and before each question.
void write_stdout(std::string_view text) {
  (void)platform::write_stdout(text);
}

// The loop's conversation, unchanged, with one addition: the start of every iteration first
// prints what the previous one sent, so a tool's mark stands on its line before anything the
// next iteration writes.
class PrintingConversation final : public ContextServices {
 public:
  // interrupt is the same flag the loop's handles carry, so setting it here stops the run.
  PrintingConversation(ContextServices& inner, ConsoleEventPrinter& printer,
                       std::shared_ptr<std::atomic<bool>> interrupt)
      : inner_(inner), printer_(printer), interrupt_(std::move(interrupt)) {}

  std::vector<llm::Message>& messages() override { return inner_.messages(); }
  using ContextServices::messages;
  context::ConversationContext* conversation_context() override {
    return inner_.conversation_context();
  }
  uint32_t compaction_epoch() const override { return inner_.compaction_epoch(); }
  // Draining comes before the index is forwarded, so last iteration's output is on screen before
  // anything this one writes.
  void set_iteration_index(uint64_t index) override {
    printer_.catch_up();
    // Output nobody can read any more stops the run, as Ctrl+C would.
    if (platform::stdout_failed()) interrupt_->store(true);
    inner_.set_iteration_index(index);
  }
  std::optional<events::LayerStats> layer_stats(uint64_t limit) const override {
    return inner_.layer_stats(limit);
  }
  void promote_archived_context(uint64_t window) override {
    inner_.promote_archived_context(window);
  }
  bool clear_old_tool_results(size_t keep) override { return inner_.clear_old_tool_results(keep); }
  void repair_tool_call_blocks() override { inner_.repair_tool_call_blocks(); }
  void apply_compaction(size_t cut, const std::string& summary) override {
    inner_.apply_compaction(cut, summary);
  }
  size_t compact_context_now(uint64_t threshold, size_t keep,
                             const ModelSettings& settings) override {
    return inner_.compact_context_now(threshold, keep, settings);
  }
  void new_soft_compaction_slot() override { inner_.new_soft_compaction_slot(); }
  bool soft_compaction_in_flight() const override { return inner_.soft_compaction_in_flight(); }
  void spawn_soft_compaction(std::vector<llm::Message> messages, uint32_t epoch, size_t keep,
                             uint64_t threshold, const ModelSettings& settings) override {
    inner_.spawn_soft_compaction(std::move(messages), epoch, keep, threshold, settings);
  }
  std::optional<SoftCompactionCandidate> take_soft_compaction_candidate(uint32_t epoch) override {
    return inner_.take_soft_compaction_candidate(epoch);
  }
  void cancel_soft_compaction() override { inner_.cancel_soft_compaction(); }

 private:
  ContextServices& inner_;
  ConsoleEventPrinter& printer_;
  std::shared_ptr<std::atomic<bool>> interrupt_;
};

}  // namespace

// Tool names, output and summaries have terminal controls stripped, and the summary is cut to
// kToolSummaryChars by take_chars. A start then a success for "read" gives "\n· read " followed by
// "✓ summary\n" on the same line. Other event kinds give an empty string, which callers skip.
std::string format_agent_event(const events::AgentEvent& event, bool styled) {
  if (const auto* e = event.get_if<events::ToolStartEvent>()) {
    return "\n" + paint(styled, sgr::kBrightBlack, "·") + " " +
           paint(styled, sgr::kBoldCyan, base::strip_terminal_controls(e->name)) + " ";
  }
  if (const auto* e = event.get_if<events::ToolOutputEvent>()) {
    return paint(styled, sgr::kFaint, base::strip_terminal_controls(e->text));
  }
  if (const auto* e = event.get_if<events::ToolDoneEvent>()) {
    // A refused call did not run: it gets a mark of its own, never the one of success.
    std::string mark = e->refused   ? paint(styled, sgr::kBoldYellow, "⊘")
                       : e->success ? paint(styled, sgr::kBoldGreen, "✓")
                                    : paint(styled, sgr::kBoldRed, "✗");
    std::string summary = base::strip_terminal_controls(e->summary);
    std::string cut(base::take_chars(summary, kToolSummaryChars));
    return mark + " " + paint(styled, sgr::kBrightBlack, cut) + "\n";
  }
  return {};
}

void print_agent_event(const events::AgentEvent& event) {
  std::string text = format_agent_event(event, platform::color_enabled(platform::StdStream::Out));
  if (!text.empty()) write_stdout(text);
}

ConsoleEventPrinter::ConsoleEventPrinter(base::Receiver<events::AgentEvent> events,
                                         ConsoleWriter write, AnswerPrinter print_answer,
                                         bool styled)
    : events_(std::move(events)),
      write_(write ? std::move(write) : ConsoleWriter(write_stdout)),
      print_answer_(std::move(print_answer)),
      styled_(styled) {}

// mu_ lets the loop thread and the asker drain the channel without interleaving events.
void ConsoleEventPrinter::catch_up() {
  std::lock_guard lk(mu_);
  while (auto event = events_.try_recv()) handle(*event);
}

// The text is moved out first, so it cannot be printed twice. A custom print_answer_ gets it
// unstripped; the default writer strips terminal controls and sets it on lines of its own.
void ConsoleEventPrinter::print_reply_text() {
  if (reply_text_.empty()) return;
  std::string text = std::move(reply_text_);
  reply_text_.clear();
  if (print_answer_) {
    print_answer_(text);
  } else {
    write_("\n" + base::strip_terminal_controls(text) + "\n");
  }
}

// Token text only accumulates; it is flushed when a tool starts or the run is done, and discarded
// on an error.
void ConsoleEventPrinter::handle(events::AgentEvent& event) {
  if (auto* t = event.get_if<events::TokenEvent>()) {
    // The waiting text is taken over, not copied: a long answer is held once here.
    if (reply_text_.empty())
      reply_text_ = std::move(t->text);
    else
      reply_text_ += t->text;
    return;
  }
  if (event.is<events::ToolStartEvent>()) print_reply_text();
  if (event.is<events::DoneEvent>()) print_reply_text();
  // A failed reply is not the answer: what arrived of it is dropped with it.
  if (event.is<events::ErrorEvent>()) reply_text_.clear();
  std::string text = format_agent_event(event, styled_);
  if (!text.empty()) write_(text);
}

base::Result<events::AgentRunResult> run_agent_console(ContextServices& conversation,
                                                       const tools::ToolRegistry& registry,
                                                       const ConsoleRunOptions& options) {
  auto [sink, receiver] = events::make_agent_event_channel();
  // An explicit styled option wins over detection of colour on stdout.
  bool styled =
      options.styled ? *options.styled : platform::color_enabled(platform::StdStream::Out);
  ConsoleEventPrinter printer(std::move(receiver), options.write, options.print_answer, styled);

  gate::ConsoleApprovalPolicy policy =
      gate::new_permission_policy(options.skip_confirmations, options.allow_rules);
  policy.refuse_guarded = options.refuse_guarded;
  // Without a terminal the product's asker reaches nobody; the gate then says so.
  policy.nobody_to_ask = !options.ask && !gate::terminal_can_answer();
  auto interrupt =
      options.interrupt ? options.interrupt : std::make_shared<std::atomic<bool>>(false);
  // The asker drains pending events first so the question follows the output it concerns. A failed
  // stdout counts as a refusal and interrupts the run.
  QuestionAsker ask = [&printer, &options, interrupt](std::string_view question) {
    printer.catch_up();
    if (platform::stdout_failed()) {
      interrupt->store(true);
      return false;
    }
    return options.ask ? options.ask(question) : gate::confirm_yes_no(question);
  };
  // A sub-agent asks what this run would ask, the same way.
  if (options.subagents) {
    // The lent parent captures this call's printer, options and asker, so it is taken back once
    // the loop returns, before they go out of scope.
    lend_parent_to_subagents(options.subagents, console_subagent_parent(policy, ask));
  }
  ConsoleToolCallGate gate(std::move(policy), ask);
  PrintingConversation printing(conversation, printer, interrupt);

  AgentRunOptions run_options;
  run_options.settings = options.settings;
  run_options.max_iterations = options.max_iterations;
  run_options.hooks_dir = options.work_dir;
  AgentLoopDeps deps;
  deps.gate = &gate;
  deps.stream = options.stream;

  // The placeholder error is always overwritten by the loop's result.
  base::Result<events::AgentRunResult> result = base::Error("not run");
  {
    // The handles, holding the sink, end with this block, before the final drain.
    AgentHandles handles;
    handles.sink = std::move(sink);
    handles.interrupt = interrupt;
    result = run_agent_loop(printing, registry, handles, run_options, deps);
  }
  if (options.subagents) lend_parent_to_subagents(options.subagents, nullptr);
  // Prints what the last iteration sent, including `done` or `error` and any answer text still
  // held.
  printer.catch_up();
  return result;
}

}  // namespace kavrin::agent
