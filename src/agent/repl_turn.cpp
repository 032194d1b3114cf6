/*
 * Runs one chat turn, either straight through the agent loop or, in plan mode, as a plan the user
 * approves and then runs step by step. run_repl_turn wraps the turn's conversation in
 * ConversationServices, builds the loop options and turns any exception into a turn failure. It
 * always hands the conversation back and releases the lent handles, so the front end's reader sees
 * the channel end. In plan mode the plan comes from one request without tools, approval goes
 * through the confirmation table, and the steps and the closing summary run with edits accepted.
 */
#include "agent/repl_turn.h"

#include <exception>

#include "agent/conversation_services.h"
#include "agent/plan_request.h"
#include "base/log.h"
#include "base/utf8.h"
#include "gate/permission_settings.h"
#include "llm/model_facts.h"

namespace kavrin::agent {

namespace {

events::AgentRunResult built_result(std::string response, const ContextServices& conversation,
                                    const std::string& model) {
  // The context size is estimated from the messages as they stand after the turn and set against
  // the model's context window.
  events::AgentRunResult r;
  r.response = std::move(response);
  r.context_tokens = llm::estimate_messages_tokens(conversation.messages());
  r.context_limit = llm::context_window_for_model(model);
  return r;
}

bool wait_for_plan_approval(const AgentHandles& handles, const events::Plan& plan,
                            std::chrono::milliseconds limit) {
  // Blocks until the plan is answered or the limit passes; only an explicit yes approves, so a
  // timeout counts as a rejection.
  gate::AnswerOutcome answer =
      gate::ask_through_table(handles.pending, handles.sink, kPlanApprovalId,
                              events::PlanProposedEvent{kPlanApprovalId, plan}, limit);
  if (answer == gate::AnswerOutcome::TimedOut)
    KLOG_WARN("kavrin::agent", "plan approval timed out");
  return answer == gate::AnswerOutcome::Yes;
}

base::Result<events::AgentRunResult> run_agent_with_plan(ContextServices& conversation,
                                                         const ReplTurnInput& in,
                                                         const AgentRunOptions& options) {
  const LoopTaskInput& loop = in.loop;
  const AgentHandles& handles = loop.handles;
  PlanRequestOptions plan_options;
  plan_options.stream = loop.deps.stream;
  plan_options.interrupt = handles.interrupt;
  events::Plan plan = generate_plan(loop.settings.api_base, loop.settings.model,
                                    loop.settings.api_key, conversation.messages(), plan_options);
  // An empty plan, which a failed or interrupted plan request also gives, runs the turn as an
  // ordinary loop run without asking.
  if (plan.steps.empty()) {
    KLOG_INFO("kavrin::agent", "plan generation empty; falling back to direct execution");
    return run_agent_loop(conversation, *loop.registry, handles, options, loop.deps);
  }
  if (!wait_for_plan_approval(handles, plan, in.plan_approval_limit)) {
    handles.sink.send(events::PlanRejectedEvent{});
    return built_result(kPlanRejectedResponse, conversation, loop.settings.model);
  }
  handles.sink.send(events::PlanApprovedEvent{});
  // Edits are accepted without asking only while the steps and the summary run; the scoped guard
  // restores the previous settings when the function returns, an early return from KV_TRY
  // included.
  gate::PermissionSettings during = gate::permission_settings_snapshot();
  during.mode = gate::PermissionMode::AcceptEdits;
  // Put back on every way out, an exception included.
  gate::ScopedPermissionSettings scoped(std::move(during));

  uint64_t iterations = 0;
  uint64_t tool_errors = 0;
  events::AgentRunResult last = built_result("", conversation, loop.settings.model);
  const size_t total = plan.steps.size();
  for (size_t i = 0; i < total; ++i) {
    // An interrupt stops the loop before the next step; the summary run below still happens.
    if (handles.interrupt->load()) break;
    const std::string& description = plan.steps[i].description;
    handles.sink.send(events::PlanStepStartEvent{i, total, description});
    // Each step is a user message appended to the conversation, so later steps see the work of
    // earlier ones.
    conversation.messages().push_back(
        llm::Message::user(plan_step_prompt(i + 1, total, description)));
    events::AgentRunResult r =
        KV_TRY(run_agent_loop(conversation, *loop.registry, handles, options, loop.deps));
    handles.sink.send(events::PlanStepDoneEvent{i, description});
    iterations += r.iterations;
    tool_errors += r.tool_errors;
    last = std::move(r);
  }
  conversation.messages().push_back(llm::Message::user(kPlanSummaryPrompt));
  events::AgentRunResult r =
      KV_TRY(run_agent_loop(conversation, *loop.registry, handles, options, loop.deps));
  iterations += r.iterations;
  tool_errors += r.tool_errors;
  last = std::move(r);
  // The result is the summary run's, with iterations and tool errors summed over every step and
  // the summary.
  last.iterations = iterations;
  last.tool_errors = tool_errors;
  return last;
}

}  // namespace

std::string plan_step_prompt(size_t number, size_t total, std::string_view description) {
  // Example: number 2 and total 5 give "step 2/5" and "Step 2: " before the trimmed description;
  // run_agent_with_plan passes a 1-based number.
  std::string n = std::to_string(number);
  std::string t = std::to_string(total);
  return "Execute ONLY step " + n + "/" + t +
         " of the approved plan. Do not start later steps.\nStep " + n + ": " +
         std::string(base::trim(description)) +
         "\nWhen this step is complete, stop and briefly state what you did for this step only.";
}

ReplTurnOutput run_repl_turn(ReplTurnInput input) {
  ReplTurnOutput out;
  LoopTaskInput& loop = input.loop;
  try {
    ConversationServices services(input.conversation, loop.handles.interrupt);
    AgentRunOptions options = loop_task_options(loop);
    // A missing registry is reported as the turn's failure and is never dereferenced.
    if (!loop.registry) {
      out.result = report_turn_failure("the turn has no tool registry");
    } else if (input.plan_mode) {
      out.result = run_agent_with_plan(services, input, options);
    } else {
      out.result = run_agent_loop(services, *loop.registry, loop.handles, options, loop.deps);
    }
  } catch (const std::exception& e) {
    out.result = report_turn_failure(std::string("the task panicked: ") + e.what());
  } catch (...) {
    out.result = report_turn_failure("the task panicked");
  }
  // Done after the try block, so the conversation comes back even when the turn threw; services is
  // already gone by then.
  out.conversation = std::move(input.conversation);
  // Last, so the event sink closes only after the result is set.
  release_loop_task(loop);
  return out;
}

}  // namespace kavrin::agent
