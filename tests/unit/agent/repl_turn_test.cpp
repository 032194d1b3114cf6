/*
 * Drives run_repl_turn with a scripted model in place of the network. In plan mode the model first
 * proposes a numbered plan, and the test answers the proposal on the event channel. An approved
 * plan then runs one step per item and then a summary. The fixture sets the global permission mode
 * to Plan for each test and restores the earlier settings afterwards. The stream wrapper records
 * the mode in force at every model request, so tests can check the switch to accepting edits and
 * the switch back.
 */
#include "agent/repl_turn.h"

#include <gtest/gtest.h>

#include <thread>

#include "gate/permission_settings.h"
#include "loop_fixture.h"
#include "scripted_model.h"

namespace kavrin::agent {
namespace {

using namespace test;

// Permission settings are process-wide, so the constructor snapshots them and the destructor puts
// them back even when a test fails.
struct PlanTurn : ::testing::Test {
  ScriptedModel model;
  RecordingGate gate;
  std::vector<gate::PermissionMode> modes;  // the mode at each model request
  gate::PermissionSettings before;

  PlanTurn() {
    before = gate::permission_settings_snapshot();
    gate::PermissionSettings plan = before;
    plan.mode = gate::PermissionMode::Plan;
    gate::set_permission_settings(plan);
  }
  ~PlanTurn() override { gate::set_permission_settings(before); }

  struct Outcome {
    ReplTurnOutput output;
    std::vector<events::AgentEvent> events;
  };

  // Runs one planned turn; `answer` replies to the proposal (none: never answered).
  Outcome run(std::optional<bool> answer, StreamFunction stream = {}) {
    // The turn runs on its own thread while this thread reads events, waiting up to 10 s for each.
    // The proposal is answered by its id when `answer` holds a value.
    auto [sink, rx] = events::make_agent_event_channel();
    ReplTurnInput in;
    in.conversation = start_record();
    in.loop.settings = {"http://127.0.0.1:9/v1", "deepseek-chat", "k"};
    in.loop.registry = std::make_shared<tools::ToolRegistry>(test_registry());
    in.loop.handles.sink = sink;
    in.plan_mode = true;
    // An unanswered proposal gives up after 300 ms, which keeps the never-answered case short.
    in.plan_approval_limit = std::chrono::milliseconds(300);
    in.loop.deps.gate = &gate;
    StreamFunction scripted = model.function();
    // A custom stream replaces the recording wrapper, so `modes` stays empty when one is given.
    in.loop.deps.stream = stream ? stream : [this, scripted](llm::LlmRequest req) {
      modes.push_back(gate::permission_settings_snapshot().mode);
      return scripted(std::move(req));
    };
    // Copied before `in` is moved into the thread, so this thread can still answer the proposal.
    gate::PendingConfirmations pending = in.loop.handles.pending;
    // Drops this scope's sender so the turn holds the only one. When the turn ends, the channel
    // closes and the read loop stops.
    sink = events::AgentEventSink();
    Outcome out;
    std::thread task(
        [&, in = std::move(in)]() mutable { out.output = run_repl_turn(std::move(in)); });
    events::AgentEvent e;
    while (rx.recv_for(e, std::chrono::seconds(10)) == base::RecvStatus::Ok) {
      if (const auto* p = e.get_if<events::PlanProposedEvent>(); p && answer)
        gate::answer_confirmation(pending, p->id, *answer);
      out.events.push_back(std::move(e));
    }
    task.join();
    return out;
  }
};

// Keeps only plan events and done, enough to show the step structure.
std::vector<std::string> plan_types(const std::vector<events::AgentEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) {
    std::string t(e.type());
    if (t.starts_with("plan") || t == "done") out.push_back(t);
  }
  return out;
}

// Six replies: the plan, step one, step two's tool call and then its text, step three, and the
// summary.
TEST_F(PlanTurn, ApprovedPlanRunsEachStepThenASummary) {
  model.script = {{text("1. one\n2. two\n3. three"), done()},
                  {text("did one"), done()},
                  {call("c1", "git_status", "{}"), done()},
                  {text("did two"), done()},
                  {text("did three"), done()},
                  {text("summary"), done()}};
  Outcome out = run(true);
  ASSERT_TRUE(out.output.result.ok()) << out.output.result.error().message();
  EXPECT_EQ(plan_types(out.events),
            (std::vector<std::string>{"plan_proposed", "plan_approved", "plan_step_start", "done",
                                      "plan_step_done", "plan_step_start", "done", "plan_step_done",
                                      "plan_step_start", "done", "plan_step_done", "done"}));
  EXPECT_EQ(out.events[0].get_if<events::PlanProposedEvent>()->id, "plan-approve");
  EXPECT_EQ(out.output.result->response, "summary");
  // Five iterations: one for step one, two for step two, one for step three and one for the
  // summary; the plan request is not counted.
  EXPECT_EQ(out.output.result->iterations, 5u);
  const auto& msgs = out.output.conversation.messages;
  // The first message added is step one's prompt, built from index 1 of 3 and the item text.
  EXPECT_EQ(msgs[2], llm::Message::user(plan_step_prompt(1, 3, "one")));
  EXPECT_EQ(msgs.back(), llm::Message::assistant("summary"));
  EXPECT_EQ(msgs[msgs.size() - 2], llm::Message::user(kPlanSummaryPrompt));
  // The plan request in plan mode, every step and the summary with edits accepted.
  EXPECT_EQ(modes.front(), gate::PermissionMode::Plan);
  for (size_t i = 1; i < modes.size(); ++i) EXPECT_EQ(modes[i], gate::PermissionMode::AcceptEdits);
  EXPECT_EQ(gate::permission_settings_snapshot().mode, gate::PermissionMode::Plan);
}

TEST_F(PlanTurn, RejectedOrUnansweredPlanChangesNothing) {
  // Rejected (false) and never answered (empty) take the same path.
  for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    model.script = {{text("1. one\n2. two"), done()}};
    // The model object is reused across both rounds, so the script cursor is reset.
    model.next = 0;
    Outcome out = run(answer);
    ASSERT_TRUE(out.output.result.ok());
    EXPECT_EQ(plan_types(out.events), (std::vector<std::string>{"plan_proposed", "plan_rejected"}));
    // The fixed reply for an unapproved plan; nothing is added to the conversation.
    EXPECT_EQ(out.output.result->response, "计划未获批准，未执行任何改动。");
    EXPECT_EQ(out.output.result->iterations, 0u);
    EXPECT_EQ(out.output.conversation.messages.size(), 2u);
    EXPECT_EQ(model.next, 1u);  // the plan request alone
  }
}

TEST_F(PlanTurn, ModeIsPutBackAfterAFailingStep) {
  // Step one succeeds and step two gets an error item, so the turn fails after starting step two.
  model.script = {{text("1. one\n2. two"), done()}, {text("ok"), done()}, {error("boom"), done()}};
  Outcome failing = run(true);
  ASSERT_FALSE(failing.output.result.ok());
  EXPECT_EQ(plan_types(failing.events),
            (std::vector<std::string>{"plan_proposed", "plan_approved", "plan_step_start", "done",
                                      "plan_step_done", "plan_step_start"}));
  EXPECT_EQ(gate::permission_settings_snapshot().mode, gate::PermissionMode::Plan);

  // A stream that throws inside a step.
  int calls = 0;
  // function() reads the model through `this`, so the wrapper serves the new script set just
  // below.
  StreamFunction scripted = model.function();
  model.script = {{text("1. one"), done()}};
  model.next = 0;
  // The plan request is scripted; any later request throws inside a step, and the mode must still
  // return to Plan.
  Outcome thrown = run(true, [&](llm::LlmRequest req) -> base::Result<void> {
    if (++calls > 1) throw std::runtime_error("stream broke");
    return scripted(std::move(req));
  });
  EXPECT_FALSE(thrown.output.result.ok());
  EXPECT_EQ(gate::permission_settings_snapshot().mode, gate::PermissionMode::Plan);
}

// With plan_mode left unset, the turn makes one request and its text is the response.
TEST_F(PlanTurn, WithoutPlanModeTheLoopRunsOnce) {
  model.script = {{text("plain"), done()}};
  auto [sink, rx] = events::make_agent_event_channel();
  ReplTurnInput in;
  in.conversation = start_record();
  in.loop.settings = {"http://127.0.0.1:9/v1", "deepseek-chat", "k"};
  in.loop.registry = std::make_shared<tools::ToolRegistry>(test_registry());
  in.loop.handles.sink = sink;
  in.loop.deps.gate = &gate;
  in.loop.deps.stream = model.function();
  ReplTurnOutput out = run_repl_turn(std::move(in));
  ASSERT_TRUE(out.result.ok());
  EXPECT_EQ(out.result->response, "plain");
  EXPECT_EQ(out.conversation.messages.back(), llm::Message::assistant("plain"));
  EXPECT_EQ(model.next, 1u);
}

}  // namespace
}  // namespace kavrin::agent
