#include "repl/turn_view.h"

#include <cstdio>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/utf8.h"
#include "gate/confirm_prompt.h"
#include "platform/process.h"
#include "platform/std_output.h"
#include "render/cards.h"
#include "render/output_sink.h"
#include "repl/command_output.h"

namespace kavrin::repl {

namespace {

// After this long without any event the turn says it is still at work.
constexpr std::chrono::seconds kProgressSilence{10};

// Whether the turn draws anything for the event (a usage count or a sub-agent's bookkeeping
// draws nothing).
bool turn_shows_something(const events::AgentEvent& event) {
  if (const auto* token = event.get_if<events::TokenEvent>()) return !token->text.empty();
  return !event.is<events::UsageEvent>() && !event.is<events::SubagentStartEvent>() &&
         !event.is<events::SubagentDoneEvent>() && !event.is<events::PlanStepDoneEvent>();
}

int64_t whole_seconds_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since)
      .count();
}

render::StreamingOptions turn_render_options(bool styled) {
  render::StreamingOptions options;
  options.styled = styled;
  return options;
}

std::string turn_head_text(const TurnHead& head) {
  std::string text = "╭─ 回合 " + std::to_string(head.number) + " · " + head.model;
  if (head.previous_seconds) text += " · 上轮 " + fixed_places(*head.previous_seconds, 1) + "s";
  if (head.draft) text += " · draft";
  if (head.output_style != "default") text += " · " + head.output_style;
  if (head.plan) text += " · plan";
  return text;
}

}  // namespace

TurnView::TurnView(bool styled, bool live, gate::PendingConfirmations pending,
                   std::shared_ptr<const std::atomic<bool>> interrupt)
    : styled_(styled),
      live_(live),
      pending_(std::move(pending)),
      interrupt_(std::move(interrupt)),
      renderer_(render::stdout_sink(), turn_render_options(styled)) {}

std::string TurnView::paint(std::string_view code, std::string_view text) const {
  return repl::paint(styled_, code, text);
}

void TurnView::show_head(const TurnHead& head, std::string_view prompt) {
  print_out(paint(sgr::kBrightBlack, turn_head_text(head)) + "\n");
  // The prompt carries "@file" contents, diffs and "!" output.
  print_out("\n" + paint(sgr::kBoldYellow, "❯ 你") + "\n" + outside_text(prompt) + "\n\n");
  print_out(paint(sgr::kBoldBlue, "❯ Kavrin") + "\n");
  std::fflush(stdout);
}

void TurnView::pump(base::Receiver<events::AgentEvent>& receiver,
                    const std::atomic<bool>& finished) {
  while (true) {
    events::AgentEvent event;
    base::RecvStatus status = receiver.recv_for(event, std::chrono::milliseconds(100));
    if (status == base::RecvStatus::Closed) break;
    if (status == base::RecvStatus::Ok) {
      show(event);
    } else {
      on_silence();
    }
    if (finished.load()) {
      // Whatever is still queued is shown before the turn closes.
      while (auto rest = receiver.try_recv()) show(*rest);
      break;
    }
  }
}

void TurnView::end_waiting() {
  if (!awaiting_) return;
  if (live_) {
    print_out(render::term::kClearRow);
    std::fflush(stdout);
  }
}

void TurnView::show(const events::AgentEvent& event) {
  last_arrival_ = std::chrono::steady_clock::now();
  // Only what shows something ends the wait: a usage count before the request shows nothing.
  if (awaiting_ && turn_shows_something(event)) {
    awaiting_ = false;
    if (live_) print_out(render::term::kClearRow);
    std::fflush(stdout);
  }
  if (event.is<events::ToolStartEvent>()) ++tool_steps_;
  if (const auto* done = event.get_if<events::DoneEvent>()) cost_ = done->cost;
  show_event(event);
}

// Between events: the answer's held text is drawn, the waiting line counts on, and a long
// silence is reported.
void TurnView::on_silence() {
  (void)renderer_.poll();
  // Nothing more is shown once Ctrl+C was pressed.
  if (interrupt_->load()) return;
  if (show_compaction()) return;
  if (awaiting_) {
    if (!live_ || whole_seconds_since(started_) <= seconds_shown_) return;
    seconds_shown_ = whole_seconds_since(started_);
    print_out(std::string(render::term::kClearRow) +
              paint(sgr::kBrightBlack,
                    "正在生成 · " + std::to_string(seconds_shown_) + "s（Ctrl+C 中断）"));
    std::fflush(stdout);
    return;
  }
  if (whole_seconds_since(last_arrival_) < kProgressSilence.count()) return;
  // Said only after the silence, and never inside a line of the answer.
  last_arrival_ = std::chrono::steady_clock::now();
  (void)render::markdown_stream_finish(renderer_);
  print_out(std::string(platform::stdout_line_open() ? "\n" : "") +
            paint(sgr::kBrightBlack, "… 仍在处理 · 已 " +
                                         std::to_string(whole_seconds_since(started_)) + "s · 第 " +
                                         std::to_string(tool_steps_) + " 步工具（Ctrl+C 中断）") +
            "\n");
  std::fflush(stdout);
}

// Whether a condensation runs; said once per condensation, on a line of its own.
bool TurnView::show_compaction() {
  if (!compacting_ || !compacting_->load()) {
    compaction_shown_ = false;
    return false;
  }
  if (compaction_shown_) return true;
  compaction_shown_ = true;
  show_own_line("[压缩] 正在整理上下文…（Ctrl+C 中断）");
  return true;
}

// What a compaction did, once it is applied.
void TurnView::show_condensed(uint64_t count) {
  show_own_line("[压缩] condensed " + std::to_string(count) + " messages");
}

// A dim line of its own: in place of the waiting line, or after the answer drawn so far.
void TurnView::show_own_line(std::string_view text) {
  std::string line;
  if (awaiting_) {
    if (live_) line = render::term::kClearRow;
  } else {
    (void)render::markdown_stream_finish(renderer_);
    if (platform::stdout_line_open()) line = "\n";
  }
  print_out(line + paint(sgr::kBrightBlack, text) + "\n");
  std::fflush(stdout);
}

void TurnView::finish() {
  end_waiting();
  (void)render::markdown_stream_finish(renderer_);
  std::fflush(stdout);
}

void TurnView::show_thinking(std::string_view thinking) {
  std::string text;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = thinking.find('\n', start);
    std::string_view piece =
        thinking.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!first) text += "\n";
    if (!piece.empty() && (!first || thinking_at_line_start_))
      text += paint(sgr::kBrightBlack, "┆") + " ";
    text += outside_text(piece);
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  thinking_at_line_start_ = !thinking.empty() && thinking.back() == '\n';
  print_out(text);
  std::fflush(stdout);
}

void TurnView::show_event(const events::AgentEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, events::TokenEvent>) {
          (void)render::markdown_stream_push(renderer_, e.text);
        } else if constexpr (std::is_same_v<T, events::ThinkingEvent>) {
          show_thinking(e.text);
        } else if constexpr (std::is_same_v<T, events::ToolStartEvent>) {
          (void)render::markdown_stream_finish(renderer_);
          print_out("\n" + paint(sgr::kBrightBlack, "·") + " " +
                    paint(sgr::kBoldCyan, outside_text(e.name)) + " ");
          std::fflush(stdout);
        } else if constexpr (std::is_same_v<T, events::ToolOutputEvent>) {
          print_out(paint(sgr::kFaint, outside_text(e.text)));
          std::fflush(stdout);
        } else if constexpr (std::is_same_v<T, events::ToolDoneEvent>) {
          std::string summary(base::take_chars(outside_text(e.summary), 140));
          // A refused or stopped call did not do its work: it never gets the mark of success.
          std::string mark = e.refused   ? paint(sgr::kBoldYellow, "⊘")
                             : e.success ? paint(sgr::kBoldGreen, "✓")
                                         : paint(sgr::kBoldRed, "✗");
          print_out(mark + " " + paint(sgr::kBrightBlack, summary) + "\n");
        } else if constexpr (std::is_same_v<T, events::ConfirmRequestEvent>) {
          (void)render::markdown_stream_finish(renderer_);
          answer_pending(e.id, e.tool + ": " + e.message);
        } else if constexpr (std::is_same_v<T, events::PlanProposedEvent>) {
          (void)render::markdown_stream_finish(renderer_);
          print_out("\n" + paint(sgr::kBoldCyan, "计划（批准后逐步执行）") + "\n" +
                    outside_text(render::render_plan_checklist(e.plan)) + "\n");
          answer_pending(e.id, "批准计划并开始执行？");
        } else if constexpr (std::is_same_v<T, events::PlanApprovedEvent>) {
          print_out(paint(sgr::kBoldCyan, "计划已批准，开始逐步执行") + "\n");
        } else if constexpr (std::is_same_v<T, events::PlanRejectedEvent>) {
          print_out(paint(sgr::kBrightBlack, "计划未获批准，未执行任何改动") + "\n");
        } else if constexpr (std::is_same_v<T, events::PlanStepStartEvent>) {
          (void)render::markdown_stream_finish(renderer_);
          print_out("\n" +
                    paint(sgr::kBoldYellow, "步骤 " + std::to_string(e.index + 1) + "/" +
                                                std::to_string(e.total) + "：" +
                                                outside_text(e.description)) +
                    "\n");
        } else if constexpr (std::is_same_v<T, events::UsageEvent>) {
          if (e.condensed_messages > 0) show_condensed(e.condensed_messages);
        } else if constexpr (std::is_same_v<T, events::DoneEvent>) {
          (void)render::markdown_stream_finish(renderer_);
          print_out("\n");
        } else if constexpr (std::is_same_v<T, events::ErrorEvent>) {
          (void)render::markdown_stream_finish(renderer_);
          print_out("\n" + paint(sgr::kBoldRed, "✗ 错误：") + outside_text(e.message) + "\n");
        }
      },
      event.v);
}

// A question of the turn stays open only while the turn still waits for it: once its time
// limit ended the wait, it is withdrawn and no key answers it any more. An interrupt answers it
// no at once: Ctrl+C reaches the question as a key only where the terminal sends it as one (on
// Windows it always comes as an event that sets the flag).
//
// Once a stop came no question opens: it is answered no, and the turn records the call as
// stopped. A terminal found hung up under the question is that stop, its signal still to come:
// it is heard before the answer goes to the turn, which then sends nothing more.
void TurnView::answer_pending(const std::string& id, std::string_view question) {
  if (interrupt_->load()) {
    (void)gate::answer_confirmation(pending_, id, false);
    return;
  }
  std::fflush(stdout);
  bool interrupted = false;
  gate::TerminalReply reply = gate::confirm_while_waiting(question, platform::StdStream::Out, [&] {
    interrupted = interrupt_->load();
    return !interrupted && gate::confirmation_waiting(pending_, id);
  });
  if (reply != gate::TerminalReply::Yes) platform::take_terminal_hang_up(platform::StdStream::Out);
  if (interrupted || interrupt_->load()) reply = gate::TerminalReply::No;
  if (reply == gate::TerminalReply::Withdrawn) {
    print_out(paint(sgr::kBrightBlack, "  [确认] 超时未作答，问题已撤回，操作未执行") + "\n");
    return;
  }
  (void)gate::answer_confirmation(pending_, id, reply == gate::TerminalReply::Yes);
}

void TurnView::show_footer(uint64_t number, double seconds, std::optional<double> cost,
                           bool interrupted) {
  std::string footer = "╰─ 回合 " + std::to_string(number) + " · " + fixed_places(seconds, 1) + "s";
  if (cost) footer += " · 成本 ¥" + fixed_places(*cost, 4);
  if (interrupted) footer += " · 已中断";
  print_out("\n" + paint(sgr::kBrightBlack, footer) + "\n");
}

}  // namespace kavrin::repl
