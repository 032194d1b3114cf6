// What one chat turn shows while it runs: its head (the turn line, the user's prompt, the
// answer's heading), its events as they come (the answer through the streaming Markdown
// renderer, tool lines, plan steps, the questions of the turn), the waiting line until the first
// event that shows something, the progress line after a silence, and its footer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "events/event_sink.h"
#include "gate/confirmation.h"
#include "render/markdown_stream.h"

namespace kavrin::repl {

// "╭─ 回合 {number} · {model}[ · 上轮 {s}s][ · draft][ · {style}][ · plan]"
struct TurnHead {
  uint64_t number = 0;
  std::string model;
  std::optional<double> previous_seconds;
  bool draft = false;
  std::string output_style = "default";
  bool plan = false;
};

class TurnView {
 public:
  // `live`: the waiting line is drawn and erased (a terminal only). `pending` is the table the
  // turn's questions are answered through; nothing more is shown once `interrupt` is raised.
  TurnView(bool styled, bool live, gate::PendingConfirmations pending,
           std::shared_ptr<const std::atomic<bool>> interrupt);

  void show_head(const TurnHead& head, std::string_view prompt);
  // Shows the turn's events until the channel closes, or the task is `finished` and what it
  // still queued is shown.
  void pump(base::Receiver<events::AgentEvent>& receiver, const std::atomic<bool>& finished);
  // `compacting` is raised while the turn condenses the conversation: the view says so on a
  // line of its own.
  void watch_compaction(std::shared_ptr<const std::atomic<bool>> compacting) {
    compacting_ = std::move(compacting);
  }
  // Once the task is over: the waiting line is gone and the answer drawn whole.
  void finish();
  // "╰─ 回合 {number} · {s}s[ · 成本 ¥{cost}][ · 已中断]"
  void show_footer(uint64_t number, double seconds, std::optional<double> cost, bool interrupted);

  // The cost the turn's `done` event carried.
  std::optional<double> cost() const { return cost_; }
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  void show(const events::AgentEvent& event);
  void show_event(const events::AgentEvent& event);
  void show_thinking(std::string_view text);
  void on_silence();
  bool show_compaction();
  void show_condensed(uint64_t count);
  void show_own_line(std::string_view text);
  void end_waiting();
  void answer_pending(const std::string& id, std::string_view question);
  std::string paint(std::string_view code, std::string_view text) const;

  bool styled_;
  bool live_;
  gate::PendingConfirmations pending_;
  std::shared_ptr<const std::atomic<bool>> interrupt_;
  render::StreamingMarkdownRenderer renderer_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_arrival_ = started_;
  // Until the first event that shows something the waiting line counts seconds.
  bool awaiting_ = true;
  int64_t seconds_shown_ = 0;
  bool thinking_at_line_start_ = true;
  uint64_t tool_steps_ = 0;
  std::optional<double> cost_;
  std::shared_ptr<const std::atomic<bool>> compacting_;
  bool compaction_shown_ = false;
};

}  // namespace kavrin::repl
