// The task body of one chat turn: the agent loop once, or in plan mode a plan proposed for
// approval and then carried out step by step (the permission mode accept_edits meanwhile) with
// a final summary run. The conversation is moved in and handed back with the result.
#pragma once

#include <chrono>
#include <string>

#include "agent/agent_loop.h"
#include "agent/loop_task.h"
#include "context/conversation_context.h"

namespace kavrin::agent {

inline constexpr const char* kPlanApprovalId = "plan-approve";
inline constexpr std::chrono::seconds kPlanApprovalLimit{120};
inline constexpr const char* kPlanRejectedResponse = "计划未获批准，未执行任何改动。";
inline constexpr const char* kPlanSummaryPrompt =
    "All plan steps were executed in order. Give a brief final summary: what changed, what was "
    "verified, and any remaining risks. Do not start a new large tool campaign.";

struct ReplTurnInput {
  context::ConversationContext conversation;
  LoopTaskInput loop;
  bool plan_mode = false;
  std::chrono::milliseconds plan_approval_limit = kPlanApprovalLimit;
};

struct ReplTurnOutput {
  context::ConversationContext conversation;
  base::Result<events::AgentRunResult> result = base::Error("not run");
};

// "Execute ONLY step {n}/{total} ..." for the 1-based step number.
std::string plan_step_prompt(size_t number, size_t total, std::string_view description);

// Never throws: a failure outside the loop's own results becomes report_turn_failure's error.
// The sink is released before it returns, so the front end sees the channel end.
ReplTurnOutput run_repl_turn(ReplTurnInput input);

}  // namespace kavrin::agent
