// The agent turn loop: one user request, already appended to the conversation, carried
// through model requests and tool calls to the model's final answer, every step reported as
// an agent event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_handles.h"
#include "agent/context_services.h"
#include "agent/model_request.h"
#include "agent/tool_call_gate.h"
#include "base/error.h"
#include "events/event_sink.h"
#include "events/run_record.h"
#include "tools/registry.h"

namespace kavrin::agent {

struct AgentRunOptions {
  ModelSettings settings;
  uint64_t max_iterations = 25;  // 0: straight to the final summary request
  // The work dir whose workspace hooks count besides the global ones; none: global only.
  std::optional<std::string> hooks_dir;
};

// The neighbours the loop calls; empty members take the product's own.
struct AgentLoopDeps {
  ToolCallGate* gate = nullptr;  // none: EventToolCallGate
  StreamFunction stream;         // none: llm::stream_llm_request
};

inline constexpr uint64_t kMaxAnswerTokens = 4096;
inline constexpr uint64_t kSummaryAnswerTokens = 2048;
inline constexpr size_t kCompactionKeep = 20;
inline constexpr size_t kToolResultsKept = 6;
// Newest tool results too large for the room left keep at least 1/kResultShareOfBudget of a
// request's budget; older messages give way for it.
inline constexpr uint64_t kResultShareOfBudget = 4;
inline constexpr const char* kRepeatWarningText =
    "You are repeating the same tool call. Stop calling tools and write your final answer now.";
inline constexpr const char* kIterationCapText =
    "You have reached the maximum number of iterations. Please provide a final summary.";
inline constexpr const char* kIterationCapFallback = "Max iterations reached.";

// The loop itself, with handles the caller built. Ends with a result (a `done` event was
// sent) or an error (an `error` event was sent, no `done`).
base::Result<events::AgentRunResult> run_agent_loop(ContextServices& conversation,
                                                    const tools::ToolRegistry& registry,
                                                    const AgentHandles& handles,
                                                    const AgentRunOptions& options,
                                                    const AgentLoopDeps& deps = {});

// Builds the handles from the shared pieces, runs the loop and releases them.
base::Result<events::AgentRunResult> run_agent_with_events(
    ContextServices& conversation, const AgentRunOptions& options,
    const tools::ToolRegistry& registry, gate::PendingConfirmations pending,
    gate::SharedAllowRules allow_rules, const events::AgentEventSink& sink,
    std::shared_ptr<std::atomic<bool>> interrupt, std::shared_ptr<TurnFlusher> turn_flusher,
    const AgentLoopDeps& deps = {});

// The same on a conversation record, with its compaction services and a soft slot of the run.
base::Result<events::AgentRunResult> run_agent_with_events(
    context::ConversationContext& conversation, const AgentRunOptions& options,
    const tools::ToolRegistry& registry, gate::PendingConfirmations pending,
    gate::SharedAllowRules allow_rules, const events::AgentEventSink& sink,
    std::shared_ptr<std::atomic<bool>> interrupt, std::shared_ptr<TurnFlusher> turn_flusher,
    const AgentLoopDeps& deps = {});

// `usage` with the context window of the model and the conversation's layer statistics;
// `condensed` messages were compacted in this iteration (0: no compaction).
void emit_usage_event(const events::AgentEventSink& sink, uint64_t iteration,
                      const events::UsageTotals& totals, const ContextServices& conversation,
                      std::string_view model, uint64_t condensed, uint64_t context_tokens);
// `done` with the estimated cost of the run.
void emit_done_event(const events::AgentEventSink& sink, const events::AgentRunResult& result,
                     bool hit_iteration_cap, std::string_view model);

// "回合执行失败：{}": a turn task that ended without a result.
base::Error report_turn_failure(std::string_view task_error);

}  // namespace kavrin::agent
