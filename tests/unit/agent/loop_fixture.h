// Shared pieces of the loop tests: a gate that records what reaches it, a conversation that
// records the compaction calls, and a run helper that collects the events.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_loop.h"
#include "agent/conversation_services.h"
#include "context/conversation_context.h"
#include "tools/registry.h"

namespace kavrin::agent::test {

// Test double for the tool gate. Each call handed to it is appended to `executed` and answered
// from the front of `results`. Failure hooks are logged in `failures`. The pre-compact hook counts
// its runs and blocks when `pre_compact_block` is set.
struct RecordingGate : ToolCallGate {
  std::vector<StreamedToolCall> executed;
  std::deque<base::Json> results;  // next results; {"success":true,"output":"ok"} when empty
  struct Failure {
    std::string tool, arguments, error;
  };
  // Filled by run_tool_failure_hooks, one entry per hook run, in the order the hooks ran.
  std::vector<Failure> failures;
  // When set, every pre-compact hook run returns Blocked with this text as its reason. When empty,
  // the default-constructed outcome is returned.
  std::optional<std::string> pre_compact_block;
  int pre_compact_runs = 0;
  // Raises the turn's interrupt flag as each call ends: a stop that came after the call did its
  // work.
  bool stop_after_call = false;

  // The call is recorded before the interrupt is raised, so a test sees it either way. Each queued
  // result is used once: with two queued, the first two calls get them and the third gets the
  // default success.
  base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry&, const StreamedToolCall& call, const AgentHandles& handles,
      const std::optional<std::string>&) override {
    executed.push_back(call);
    // Dereferences handles.interrupt, so a test that sets stop_after_call must run with handles
    // that carry an interrupt flag.
    if (stop_after_call) handles.interrupt->store(true);
    if (results.empty()) return base::Json{{"success", true}, {"output", "ok"}};
    base::Json r = results.front();
    results.pop_front();
    return r;
  }
  void run_tool_failure_hooks(const std::optional<std::string>&, const std::string& tool,
                              const std::string& arguments, const base::Json&,
                              const std::string& error, const AgentHandles&) override {
    failures.push_back({tool, arguments, error});
  }
  // The two counts are ignored; only the run count and the optional block are observable.
  gate::HookOutcome run_pre_compact_hook(const std::optional<std::string>&, uint64_t, uint64_t,
                                         const AgentHandles&) override {
    ++pre_compact_runs;
    gate::HookOutcome outcome;
    if (pre_compact_block) {
      outcome.verdict = gate::HookOutcome::Verdict::Blocked;
      outcome.reason = *pre_compact_block;
    }
    return outcome;
  }
};

// Messages plus a log of the compaction calls the loop made.
struct RecordingConversation : ContextServices {
  // Returned by reference from messages(), so every edit the loop makes lands here for the test to
  // inspect.
  std::vector<llm::Message> list;
  // Returned by compaction_epoch; each apply_compaction raises it by one.
  uint32_t epoch = 0;
  // Ordered log of entries such as "iteration 1", "clear 3", "repair" or "apply 4 summary",
  // compared whole to pin the order of the loop's calls.
  std::vector<std::string> calls;
  // Handed out at most once by take_soft_compaction_candidate.
  std::optional<SoftCompactionCandidate> candidate;
  // Returned by compact_context_now as a size_t: false gives 0, true gives 1.
  bool compact_now_result = false;
  // Raised when the list is repaired before a request (with `stop_at_repair_from` calls done):
  // a stop that comes after every earlier look at the flag, while the request is prepared.
  std::shared_ptr<std::atomic<bool>> stop_at_repair;
  // Repairs allowed to pass before the flag is raised; 0 raises it on the first repair.
  size_t stop_at_repair_from = 0;
  // Compared before it is incremented: with stop_at_repair_from 2, the third repair raises the
  // flag. It stays at 0 while stop_at_repair is null, because the && stops before the increment.
  size_t repairs = 0;

  std::vector<llm::Message>& messages() override { return list; }
  uint32_t compaction_epoch() const override { return epoch; }
  void set_iteration_index(uint64_t i) override {
    calls.push_back("iteration " + std::to_string(i));
  }
  // Only the limit is filled; every other stat keeps its default.
  std::optional<events::LayerStats> layer_stats(uint64_t limit) const override {
    events::LayerStats s;
    s.limit = limit;
    return s;
  }
  void promote_archived_context(uint64_t) override { calls.push_back("promote"); }
  bool clear_old_tool_results(size_t keep) override {
    calls.push_back("clear " + std::to_string(keep));
    // Always reports that nothing was cleared.
    return false;
  }
  void repair_tool_call_blocks() override {
    calls.push_back("repair");
    if (stop_at_repair && repairs++ >= stop_at_repair_from) stop_at_repair->store(true);
  }
  void apply_compaction(size_t cut, const std::string& summary) override {
    calls.push_back("apply " + std::to_string(cut) + " " + summary);
    ++epoch;
  }
  size_t compact_context_now(uint64_t threshold, size_t keep, const ModelSettings&) override {
    calls.push_back("compact_now " + std::to_string(threshold) + " " + std::to_string(keep));
    return compact_now_result;
  }
  void new_soft_compaction_slot() override { calls.push_back("new_slot"); }
  // Never in flight, so the loop never finds a running condensation to wait on.
  bool soft_compaction_in_flight() const override { return false; }
  void spawn_soft_compaction(std::vector<llm::Message>, uint32_t, size_t, uint64_t threshold,
                             const ModelSettings&) override {
    calls.push_back("spawn " + std::to_string(threshold));
  }
  std::optional<SoftCompactionCandidate> take_soft_compaction_candidate(uint32_t) override {
    calls.push_back("take");
    // Moving out of an optional leaves it engaged with a moved-from value. The reset below makes
    // the next take return nullopt.
    auto c = std::move(candidate);
    candidate.reset();
    return c;
  }
  void cancel_soft_compaction() override { calls.push_back("cancel"); }
};

// The two messages a fresh run starts with: the system prompt and one user request.
inline std::vector<llm::Message> start_messages() {
  return {llm::Message::system("You are a test."), llm::Message::user("Do it.")};
}

// The same two messages as start_messages, held in a conversation record. `layers` sets
// layers_enabled and is on by default.
inline context::ConversationContext start_record(bool layers = true) {
  context::ConversationContext c = context::new_conversation_context("You are a test.");
  c.messages.push_back(llm::Message::user("Do it."));
  c.layers_enabled = layers;
  return c;
}

// Two tools: one plain, and one bound to /tmp as its working directory.
inline tools::ToolRegistry test_registry() {
  tools::ToolRegistry r;
  r.register_tool(tools::Tool::plain(tools::ToolKind::UndoLastEdit));
  r.register_tool(tools::Tool::work_dir_tool(tools::ToolKind::GitStatus, "/tmp"));
  return r;
}

struct RunOutcome {
  // Starts as an error so that an outcome whose run never happened does not read as success.
  base::Result<events::AgentRunResult> result = base::Error("not run");
  std::vector<events::AgentEvent> events;
};

// Runs the loop synchronously, then drains every event already queued; events are read only after
// the loop returns. `adjust` can set more handle fields, such as an interrupt, before the run.
inline RunOutcome run_loop(ContextServices& conversation, const tools::ToolRegistry& registry,
                           AgentRunOptions options, AgentLoopDeps deps,
                           std::function<void(AgentHandles&)> adjust = {}) {
  auto [sink, rx] = events::make_agent_event_channel();
  AgentHandles handles;
  handles.sink = sink;
  if (adjust) adjust(handles);
  RunOutcome out;
  out.result = run_agent_loop(conversation, registry, handles, options, deps);
  while (auto e = rx.try_recv()) out.events.push_back(std::move(*e));
  return out;
}

// Keeps event order, so whole sequences can be compared.
inline std::vector<std::string> event_types(const std::vector<events::AgentEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.emplace_back(e.type());
  return out;
}

}  // namespace kavrin::agent::test
