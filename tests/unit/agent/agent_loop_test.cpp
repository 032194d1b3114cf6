/*
 * Drives run_loop with a ScriptedModel that plays back one list of streamed items per request and
 * a RecordingGate that runs and records tool calls. Each test then checks the emitted events, the
 * conversation's messages, the requests sent and the run's result. LoopTest holds one model, gate,
 * registry and conversation per test and wires them through AgentLoopDeps in run(). Tests that
 * need a RecordingConversation, a custom gate or a custom stream function build their own inputs.
 * The cases cover tool rounds, the iteration cap, stops at several moments, broken streams,
 * repeated calls, judged results, compaction marks, the stream-json task, gate faults, lingering
 * requests and thrown exceptions.
 */
#include "agent/agent_loop.h"

#include <gtest/gtest.h>

#include "agent/conversation_services.h"
#include "agent/duplicate_call_guard.h"
#include "agent/stream_json_task.h"
#include "base/log.h"
#include "llm/model_facts.h"
#include "loop_fixture.h"
#include "scripted_model.h"
#include "support/log_capture.h"

namespace kavrin::agent {
namespace {

using namespace test;

// The URL only needs to be well-formed: the requests are answered by the stream function passed in
// AgentLoopDeps. cap becomes max_iterations.
AgentRunOptions options(uint64_t cap = 25) {
  AgentRunOptions o;
  o.settings = {"http://127.0.0.1:9/v1", "deepseek-chat", "k"};
  o.max_iterations = cap;
  return o;
}

// conversation is built from record, so record must be declared before it. A test that changes
// record (layers_enabled) changes what the run sees.
struct LoopTest : ::testing::Test {
  ScriptedModel model;
  RecordingGate gate;
  tools::ToolRegistry registry = test_registry();
  context::ConversationContext record = start_record();
  ConversationServices conversation{record};
  AgentLoopDeps deps() { return AgentLoopDeps{&gate, model.function()}; }
  // adjust receives the run's handles before the loop starts, which lets a test raise the
  // interrupt before the first request.
  RunOutcome run(uint64_t cap = 25, std::function<void(AgentHandles&)> adjust = {}) {
    return run_loop(conversation, registry, options(cap), deps(), std::move(adjust));
  }
};

TEST_F(LoopTest, ToolCallThenAnswer) {
  // The first reply asks for one git_status call, and the second streams the answer in two text
  // pieces.
  model.script = {{call("c1", "git_status", "{}"), done()}, {text("All "), text("clean."), done()}};
  RunOutcome out = run();
  ASSERT_TRUE(out.result.ok()) << out.result.error().message();
  // The two pieces wait in the channel until the run ends, so they arrive joined.
  EXPECT_EQ(event_types(out.events), (std::vector<std::string>{"usage", "tool_start", "tool_done",
                                                               "usage", "usage", "token", "done"}));
  EXPECT_EQ(out.events[5], events::AgentEvent(events::TokenEvent{"All clean."}));
  // Usage events 0 and 3 both belong to iteration 1, before and after the tool batch. Event 4
  // belongs to iteration 2.
  auto* u1 = out.events[0].get_if<events::UsageEvent>();
  auto* u2 = out.events[3].get_if<events::UsageEvent>();
  auto* u3 = out.events[4].get_if<events::UsageEvent>();
  EXPECT_EQ(u1->iteration, 1u);
  EXPECT_EQ(u2->iteration, 1u);
  EXPECT_FALSE(u2->compacted);
  EXPECT_EQ(u3->iteration, 2u);
  EXPECT_EQ(u2->input_tokens, u1->input_tokens);  // not counted again after the batch
  // Input tokens add up over requests: the second request adds its own context size to the first's
  // count.
  EXPECT_EQ(u3->input_tokens, u1->input_tokens + u3->context_tokens);

  auto& msgs = conversation.messages();
  // The five messages are system, user, the assistant with the call, the tool result and the final
  // answer.
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(msgs[2].role, llm::Role::Assistant);
  ASSERT_TRUE(msgs[2].tool_calls);
  EXPECT_EQ((*msgs[2].tool_calls)[0].id, "c1");
  // The tool result is stored as the gate's JSON reply, here the gate's default success with
  // output "ok".
  EXPECT_EQ(msgs[3], llm::Message::tool("c1", R"({"output":"ok","success":true})"));
  EXPECT_EQ(msgs[4], llm::Message::assistant("All clean."));

  const auto& result = out.result.value();
  EXPECT_EQ(result.response, "All clean.");
  EXPECT_EQ(result.iterations, 2u);
  // 64000 is the context window these settings yield. The compaction tests below use the same
  // window.
  EXPECT_EQ(result.context_limit, 64000u);
  // The conversation keeps layers: the usage events carry their statistics.
  ASSERT_TRUE(u1->layers);
  EXPECT_EQ(u1->layers->limit, 64000u);
  EXPECT_EQ(result.context_tokens, llm::estimate_messages_tokens(msgs));
  EXPECT_EQ(result.total_tokens, result.input_tokens + result.output_tokens);
  EXPECT_EQ(result.output_tokens, llm::estimate_text_tokens("All clean."));

  ASSERT_EQ(model.requests.size(), 2u);
  for (const auto& r : model.requests) {
    // 4096 is the budget of a normal request. The summary request after the cap gets 2048 instead.
    EXPECT_EQ(r.max_tokens, 4096u);
    ASSERT_TRUE(r.tools);
    // test_registry offers two tools, with git_status first.
    EXPECT_EQ(r.tools->size(), 2u);
    EXPECT_EQ((*r.tools)[0]["function"]["name"], "git_status");
  }
  // The second request carries four messages because the final answer is appended only after it
  // returns.
  EXPECT_EQ(model.requests[1].messages.size(), 4u);
}

TEST_F(LoopTest, IterationCapAsksForASummaryAndKeepsIt) {
  // Each call carries a different n, so none is blocked as a repeat and all three run.
  for (int i = 0; i < 3; ++i) {
    model.script.push_back(
        {call("c" + std::to_string(i), "git_status", "{\"n\":" + std::to_string(i) + "}"), done()});
  }
  // The summary reply also asks for a call, which shows that calls after the cap are dropped, not
  // run.
  model.script.push_back({text("Summary."), call("x", "git_status", "{}"), done()});
  RunOutcome out = run(3);
  ASSERT_TRUE(out.result.ok());
  ASSERT_EQ(model.requests.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(model.requests[i].tools);
    EXPECT_EQ(model.requests[i].max_tokens, 4096u);
  }
  // The fourth request is the cap's summary request: no tools are offered, the budget is halved,
  // and the cap text is the last user message.
  EXPECT_FALSE(model.requests[3].tools);
  EXPECT_EQ(model.requests[3].max_tokens, 2048u);
  EXPECT_EQ(model.requests[3].messages.back(), llm::Message::user(kIterationCapText));
  EXPECT_EQ(gate.executed.size(), 3u);  // the summary's call is never run

  auto* done = out.events.back().get_if<events::DoneEvent>();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->iterations, 3u);
  EXPECT_TRUE(done->hit_iteration_cap);
  EXPECT_EQ(done->response, "Summary.");
  // The cap's usage event stands third from the end, before the token and done events, and still
  // counts as iteration 3.
  auto* cap_usage = out.events[out.events.size() - 3].get_if<events::UsageEvent>();
  ASSERT_TRUE(cap_usage);
  EXPECT_EQ(cap_usage->iteration, 3u);
  EXPECT_EQ(conversation.messages().back(), llm::Message::assistant("Summary."));
  EXPECT_FALSE(conversation.messages().back().tool_calls);
  // The summary request's tokens are counted in input_tokens like every other request sent.
  EXPECT_EQ(out.result->input_tokens, model.sent_tokens());
  EXPECT_EQ(out.result->context_tokens, llm::estimate_messages_tokens(conversation.messages()));
}

TEST_F(LoopTest, CapOfZeroAndEmptySummary) {
  // With a cap of zero no tool round happens, so the only request is the summary request, and its
  // reply is empty.
  model.script = {{done()}};
  RunOutcome out = run(0);
  ASSERT_TRUE(out.result.ok());
  // An empty summary falls back to this fixed text as the response.
  EXPECT_EQ(out.result->response, "Max iterations reached.");
  EXPECT_EQ(out.result->iterations, 0u);
  EXPECT_EQ(event_types(out.events), (std::vector<std::string>{"usage", "done"}));
  // The fallback was not written by the model: it stays out of the conversation.
  EXPECT_EQ(conversation.messages().back(), llm::Message::user(kIterationCapText));
}

TEST_F(LoopTest, InterruptBeforeTheRunSendsNoRequest) {
  // The interrupt is raised through the handles before anything is sent.
  RunOutcome out = run(25, [](AgentHandles& h) { h.interrupt->store(true); });
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error().message(), "cancelled");
  EXPECT_EQ(event_types(out.events), (std::vector<std::string>{"error"}));
  EXPECT_EQ(serialize_agent_event(out.events[0]), R"({"type":"error","message":"cancelled"})");
  EXPECT_TRUE(model.requests.empty());
  // The question the stop left unanswered is answered by the stop: no later request holds two
  // user messages in a row.
  EXPECT_EQ(conversation.messages().back(),
            llm::Message::assistant("The user stopped this answer (Ctrl+C) before it finished."));
}

// A stop that comes after a call did its work leaves the call's own result (the gate alone says
// when a call was stopped) and ends the turn there: no further call, no further request.
TEST_F(LoopTest, AStopAfterACallKeepsItsResultAndEndsTheTurn) {
  // Two calls in one reply, and the gate signals a stop right after running the first.
  model.script = {
      {call("c1", "git_status", "{\"a\":1}"), call("c2", "git_status", "{\"a\":2}"), done()},
      {text("never"), done()}};
  gate.stop_after_call = true;
  RunOutcome out = run();
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error().message(), "cancelled");
  // Only c1 ran and no second request was made, so c2 has no result in this turn.
  EXPECT_EQ(gate.executed.size(), 1u);
  EXPECT_EQ(model.requests.size(), 1u);
  EXPECT_EQ(conversation.messages().back(),
            llm::Message::tool("c1", R"({"output":"ok","success":true})"));
}

// Once a stop came no request starts, however late it comes while the next request is prepared:
// neither the model's request nor the background condensation beside it (the conversation lies
// between the soft and hard marks, where a request starts one).
TEST(LoopStop, AStopWhileARequestIsPreparedStartsNoRequest) {
  // Each row picks where the stop lands: through the gate after a batch's last call, or during
  // preparation of request number iteration.
  struct Row {
    const char* name;
    bool after_the_last_call;  // else while the request is prepared (the list repaired)
    size_t iteration;          // the request the stop comes before
  } rows[] = {
      {"while the first request is prepared", false, 0},
      {"after a batch's last call", true, 1},
      {"while the request after a batch is prepared", false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedModel model;
    RecordingGate gate;
    tools::ToolRegistry registry = test_registry();
    RecordingConversation conv;
    conv.list = start_messages();
    // Between 44800 and 54400 estimated tokens.
    for (int i = 0; i < 5; ++i) conv.list.push_back(llm::Message::user(std::string(40000, 'x')));
    // Without a stop, the first request would return a call and the second the answer. The row
    // decides how many of them start.
    model.script = {{call("c1", "git_status", "{}"), done()}, {text("never"), done()}};
    gate.stop_after_call = row.after_the_last_call;
    // Rows that stop during preparation give the double the interrupt flag through adjust and the
    // iteration to stop at. The row after a batch stops through the gate instead.
    conv.stop_at_repair_from = row.iteration;
    RunOutcome out = run_loop(conv, registry, options(), AgentLoopDeps{&gate, model.function()},
                              [&](AgentHandles& h) {
                                if (!row.after_the_last_call) conv.stop_at_repair = h.interrupt;
                              });
    ASSERT_FALSE(out.result.ok());
    EXPECT_EQ(out.result.error().message(), "cancelled");
    // The row's iteration is the number of requests allowed to start before the stop: 0 or 1.
    EXPECT_EQ(model.requests.size(), row.iteration) << "a request started after the stop";
    // At this size each started request also starts one background condensation at the soft mark
    // 44800, so the two counts must match.
    EXPECT_EQ(std::count(conv.calls.begin(), conv.calls.end(), "spawn 44800"),
              static_cast<std::ptrdiff_t>(row.iteration))
        << "a condensation started after the stop";
    EXPECT_EQ(event_types(out.events).back(), "error");
  }
}

TEST_F(LoopTest, BrokenStreamsEndTheRunWithoutDone) {
  struct Case {
    Items items;
    std::string message;
  };
  // One stream reports an error. The other ends after a call without a done item and fails with
  // kStreamCutText.
  std::vector<Case> cases = {
      {{text("partial"), error("HTTP 502: bad gateway")}, "HTTP 502: bad gateway"},
      {{text("partial"), call("c1", "git_status", "{}")}, kStreamCutText},
  };
  for (auto& c : cases) {
    // Each case gets a fresh model and conversation but shares the fixture's gate, so the final
    // check on executed covers both cases.
    ScriptedModel m;
    m.script = {c.items};
    context::ConversationContext rec = start_record();
    ConversationServices conv{rec};
    RunOutcome out = run_loop(conv, registry, options(), AgentLoopDeps{&gate, m.function()});
    ASSERT_FALSE(out.result.ok());
    EXPECT_EQ(out.result.error().message(), c.message);
    auto types = event_types(out.events);
    EXPECT_EQ(types.back(), "error");
    EXPECT_EQ(std::count(types.begin(), types.end(), "done"), 0);
    // Only the system and user messages remain: neither the partial text nor the unfinished call
    // is kept.
    EXPECT_EQ(conv.messages().size(), 2u);  // nothing of the failed request
  }
  EXPECT_TRUE(gate.executed.empty());
}

TEST_F(LoopTest, EmptyAnswerEndsWithEmptyResponse) {
  // The reply is only a think block, which leaves an empty visible answer.
  model.script = {{text("<think>nothing</think>"), done()}};
  RunOutcome out = run();
  ASSERT_TRUE(out.result.ok());
  EXPECT_EQ(out.result->response, "");
  EXPECT_EQ(out.result->iterations, 1u);
  // An empty answer adds no assistant message.
  EXPECT_EQ(conversation.messages().size(), 2u);
}

TEST_F(LoopTest, RepeatedCallsAreBlockedAndWarnedAbout) {
  // Captures the log to check the warning the loop writes for a blocked call.
  kavrin::test::LogCapture logs;
  // b differs from a only in whitespace and still counts as a repeat. c repeats a exactly.
  model.script = {{call("a", "git_status", "{}"), done()},
                  {call("b", "git_status", " { } "), done()},
                  {call("c", "git_status", "{}"), done()},
                  {text("ok"), done()}};
  RunOutcome out = run();
  ASSERT_TRUE(out.result.ok());
  EXPECT_EQ(gate.executed.size(), 1u);
  // Both blocked calls count as tool errors, and the gate is told of each one.
  EXPECT_EQ(out.result->tool_errors, 2u);
  ASSERT_EQ(gate.failures.size(), 2u);
  EXPECT_EQ(gate.failures[0].error, "tool failed");
  const auto& msgs = conversation.messages();
  // system, user, [asst, tool] x3, warning after the second block, answer
  ASSERT_EQ(msgs.size(), 10u);
  // A blocked call gets the duplicate hint as its result instead of running.
  EXPECT_EQ(msgs[5], llm::Message::tool("b", base::dump_json(duplicate_call_hint("git_status"))));
  // After the second block the loop adds a user warning, at index 8, before the final answer.
  EXPECT_EQ(msgs[8], llm::Message::user(kRepeatWarningText));
  EXPECT_TRUE(logs.contains("blocked duplicate tool call"));
  EXPECT_EQ(out.result->input_tokens, model.sent_tokens());
  EXPECT_EQ(out.result->context_tokens, llm::estimate_messages_tokens(msgs));
}

TEST_F(LoopTest, ResultsAreJudged) {
  model.script = {{call("c1", "git_status", "{\"a\":1}"), call("c2", "git_status", "{\"a\":2}"),
                   call("c3", "nope", "{}"), done()},
                  {text("fine"), done()}};
  // Results in call order: a user refusal, a success with metrics, and an unknown-tool error for
  // c3.
  gate.results = {
      base::Json{{"cancelled", true}, {"message", "User denied the operation."}},
      base::Json{{"output", "x"}, {"success", true}, {"metrics", {{"duration_ms", 12.5}}}},
      base::Json{{"error", "Unknown tool: nope"}}};
  RunOutcome out = run();
  ASSERT_TRUE(out.result.ok());
  std::vector<const events::ToolDoneEvent*> dones;
  for (const auto& e : out.events) {
    if (auto* d = e.get_if<events::ToolDoneEvent>()) dones.push_back(d);
  }
  ASSERT_EQ(dones.size(), 3u);
  EXPECT_TRUE(dones[0]->success);  // a refusal is no failure
  EXPECT_TRUE(dones[1]->success);
  EXPECT_EQ(dones[1]->summary, "x");
  EXPECT_EQ(dones[1]->metrics, (std::map<std::string, double>{{"duration_ms", 12.5}}));
  // Only a result that carries metrics gives metrics to its done event.
  EXPECT_FALSE(dones[0]->metrics);
  EXPECT_FALSE(dones[2]->success);
  EXPECT_EQ(out.result->tool_errors, 1u);
  ASSERT_EQ(gate.failures.size(), 1u);
  // rfind at position 0 checks that the failure text starts with the tool's error.
  EXPECT_EQ(gate.failures[0].error.rfind("Unknown tool: nope", 0), 0u);
  EXPECT_EQ(gate.failures[0].tool, "nope");
}

TEST_F(LoopTest, ToolNameIsCleanedForTheFrontEnd) {
  // The tool name carries an escape sequence and a bell control character.
  model.script = {{call("c1", "evil\x1b[2Jname\x07", "{}"), done()}, {text("ok"), done()}};
  gate.results = {base::Json{{"error", "Unknown tool"}}};
  RunOutcome out = run();
  ASSERT_TRUE(out.result.ok());
  auto* start = out.events[1].get_if<events::ToolStartEvent>();
  ASSERT_TRUE(start);
  // The control characters are removed for the front end, and the printable rest is kept.
  EXPECT_EQ(start->name, "evil[2Jname");
  EXPECT_EQ(gate.executed[0].name, "evil\x1b[2Jname\x07");  // looked up as sent
}

TEST_F(LoopTest, TextWrittenCallIsRun) {
  model.script = {{text("Checking.\ngit_status(\"x\")"), done()}, {text("done"), done()}};
  tools::ToolRegistry reg;
  // A registry with only a read_file tool, so the call written as text resolves to it.
  reg.register_tool(tools::Tool::path_tool(tools::ToolKind::ReadFile, {"/tmp", {}}));
  model.script = {{text("Reading.\nread_file(\"hello.py\")"), done()}, {text("done"), done()}};
  RunOutcome out = run_loop(conversation, reg, options(), deps());
  ASSERT_TRUE(out.result.ok());
  ASSERT_EQ(gate.executed.size(), 1u);
  // A call found in text gets a generated id, and its lone argument becomes path.
  EXPECT_EQ(gate.executed[0],
            (StreamedToolCall{"call_text_0000", "read_file", R"({"path":"hello.py"})"}));
  // The call line is stripped from the stored assistant text, leaving only the prose.
  EXPECT_EQ(conversation.messages()[2].content, llm::Content("Reading."));
}

TEST_F(LoopTest, EventLinesOfARun) {
  // usage(3, 4) makes the second reply report cache hit and miss tokens, which show on the done
  // line.
  model.script = {{call("c1", "git_status", "{}"), done()}, {text("x"), usage(3, 4), done()}};
  record.layers_enabled = false;  // a conversation without layers has no "layers" member
  RunOutcome out = run();
  ASSERT_TRUE(out.result.ok());
  std::vector<std::string> lines;
  for (const auto& e : out.events) lines.push_back(serialize_agent_event(e));
  EXPECT_EQ(lines[1], R"({"type":"tool_start","name":"git_status","call_id":"c1"})");
  EXPECT_EQ(
      lines[2],
      R"({"type":"tool_done","name":"git_status","call_id":"c1","success":true,"summary":"ok"})");
  // Only the prefix is checked because the token counts depend on the estimate.
  EXPECT_EQ(lines[0].rfind(R"({"type":"usage","iteration":1,"input_tokens":)", 0), 0u);
  EXPECT_EQ(lines[0].find("layers"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("compacted":false,"cache_hit_tokens":0,"cache_miss_tokens":0})"),
            std::string::npos);
  EXPECT_NE(lines.back().find(R"("cache_hit_tokens":3,"cache_miss_tokens":4,"cost":)"),
            std::string::npos);
  EXPECT_NE(lines.back().find(R"("hit_iteration_cap":false})"), std::string::npos);
  EXPECT_EQ(base::dump_json(events::serialize_plan(events::Plan{})),
            R"({"title":null,"steps":[]})");
  // A token with invalid UTF-8 is written, not thrown.
  EXPECT_EQ(serialize_agent_event(events::TokenEvent{"a\xff"}),
            "{\"type\":\"token\",\"text\":\"a\xEF\xBF\xBD\"}");
}

TEST(LoopCompaction, HardMarkUsesTheSummarisedCutAndFallsBackToCompactingNow) {
  ScriptedModel model;
  RecordingGate gate;
  tools::ToolRegistry registry = test_registry();
  RecordingConversation conv;
  conv.list = start_messages();
  // Well above the hard mark of a 64000-token window, in earlier answers that may give way.
  for (int i = 0; i < 30; ++i)
    conv.list.push_back(llm::Message::assistant(std::string(10000, 'x')));
  // A ready candidate from a background condensation: a cut at message 12 with the text "summary".
  conv.candidate = SoftCompactionCandidate{12, "summary"};
  model.script = {{text("a"), done()}};
  AgentRunOptions o = options();
  // Setting a hooks dir makes the pre-compact hook run through the gate.
  o.hooks_dir = "/work";
  RunOutcome out = run_loop(conv, registry, o, AgentLoopDeps{&gate, model.function()});
  ASSERT_TRUE(out.result.ok()) << out.result.error().message();
  EXPECT_EQ(gate.pre_compact_runs, 1);
  // The double keeps the list as it was, so the request is still above the hard mark after the
  // compaction: the older messages are cut in the request's copy until the window holds it,
  // and nothing more is cleared in the conversation.
  std::vector<std::string> want = {"new_slot", "promote",          "clear 6", "iteration 0",
                                   "take",     "apply 12 summary", "cancel",  "repair"};
  // The cleanup steps run first. Then the candidate is taken and applied, the background work is
  // cancelled, and the list is repaired before the request.
  EXPECT_EQ(conv.calls, want);
  EXPECT_LE(out.events[0].get_if<events::UsageEvent>()->context_tokens, 64000u);
  EXPECT_TRUE(out.events[0].get_if<events::UsageEvent>()->compacted);
  EXPECT_EQ(out.events[0].get_if<events::UsageEvent>()->condensed_messages, 11u);
  EXPECT_TRUE(out.events[0].get_if<events::UsageEvent>()->layers);

  // Without a candidate the loop compacts at once; a blocking hook stops all of it.
  RecordingConversation conv2;
  conv2.list = conv.list;
  ScriptedModel m2;
  m2.script = {{text("a"), done()}};
  run_loop(conv2, registry, o, AgentLoopDeps{&gate, m2.function()});
  // Without a candidate the loop compacts in place at the hard mark 54400, which is 85% of 64000.
  auto now = std::find(conv2.calls.begin(), conv2.calls.end(), "compact_now 54400 20");
  ASSERT_NE(now, conv2.calls.end());
  // Old tool results are cleared first.
  EXPECT_EQ(*(now - 1), "clear 6");

  RecordingConversation conv3;
  conv3.list = conv.list;
  // The gate's pre-compact hook now blocks, so the run neither takes nor cancels a condensation.
  gate.pre_compact_block = "no";
  ScriptedModel m3;
  m3.script = {{text("a"), done()}};
  run_loop(conv3, registry, o, AgentLoopDeps{&gate, m3.function()});
  EXPECT_EQ(std::count(conv3.calls.begin(), conv3.calls.end(), "take"), 0);
  EXPECT_EQ(std::count(conv3.calls.begin(), conv3.calls.end(), "cancel"), 0);
}

TEST(LoopCompaction, SoftMarkStartsABackgroundCondensation) {
  ScriptedModel model;
  RecordingGate gate;
  tools::ToolRegistry registry = test_registry();
  RecordingConversation conv;
  conv.list = start_messages();
  // Between 44800 and 54400 estimated tokens.
  for (int i = 0; i < 5; ++i) conv.list.push_back(llm::Message::user(std::string(40000, 'x')));
  // 44800 and 54400 are 70% and 85% of 64000. Lying between them, this conversation only starts a
  // background condensation.
  model.script = {{text("a"), done()}};
  run_loop(conv, registry, options(), AgentLoopDeps{&gate, model.function()});
  EXPECT_NE(std::find(conv.calls.begin(), conv.calls.end(), "spawn 44800"), conv.calls.end());
}

TEST(ReportTurnFailure, Text) {
  // The failure message is a fixed prefix followed by the cause.
  EXPECT_EQ(report_turn_failure("task was cancelled").message(),
            "回合执行失败：task was cancelled");
}

}  // namespace
}  // namespace kavrin::agent

namespace kavrin::agent {
namespace {

using namespace test;

TEST(StreamJsonAgentTask, HandsBackTheConversationAndLetsGoOfTheSink) {
  ScriptedModel model;
  model.script = {{text("hi"), done()}};
  RecordingGate gate;
  auto [sink, rx] = events::make_agent_event_channel();
  StreamJsonTaskInput in;
  in.conversation = std::make_unique<ConversationServices>(start_record());
  in.loop.settings = {"http://127.0.0.1:9/v1", "m", "k"};
  in.loop.registry = std::make_shared<tools::ToolRegistry>(test_registry());
  in.loop.handles.sink = sink;
  in.loop.deps = AgentLoopDeps{&gate, model.function()};
  // Resetting the local sink leaves the task's copy as the only one, so rx.recv ends once the task
  // lets go of it.
  sink = events::AgentEventSink();
  // The task runs on a jthread, joined at the end of scope after the events have been read.
  std::jthread task([&] {
    StreamJsonTaskOutput out = stream_json_agent_task(std::move(in));
    ASSERT_TRUE(out.result.ok());
    EXPECT_EQ(out.result->response, "hi");
    ASSERT_TRUE(out.conversation);
    EXPECT_EQ(out.conversation->messages().back(), llm::Message::assistant("hi"));
  });
  std::vector<std::string> types;
  while (auto e = rx.recv()) types.emplace_back(e->type());  // ends when the task let go
  EXPECT_EQ(types, (std::vector<std::string>{"usage", "token", "done"}));
}

}  // namespace
}  // namespace kavrin::agent

namespace kavrin::agent {
namespace {

using namespace test;

// A gate that fails outright (a fault of the gate itself) ends the turn; the half-answered
// block is repaired before the next request so the model service accepts the list.
struct FailingGate : RecordingGate {
  // Fails the call with id c2 with a gate error and passes every other call on to the recording
  // gate.
  base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry& r, const StreamedToolCall& call, const AgentHandles& h,
      const std::optional<std::string>& d) override {
    if (call.id == "c2") return base::Error("confirm mutex poisoned");
    return RecordingGate::execute_tool_with_confirmation(r, call, h, d);
  }
};

TEST(LoopGateFault, EndsTheTurnAndTheNextRequestIsWellFormed) {
  ScriptedModel model;
  model.script = {
      {call("c1", "git_status", "{\"a\":1}"), call("c2", "git_status", "{\"a\":2}"), done()},
      {text("ok"), done()}};
  FailingGate gate;
  tools::ToolRegistry registry = test_registry();
  context::ConversationContext rec = start_record();
  ConversationServices conv{rec};
  AgentRunOptions o;
  o.settings = {"http://127.0.0.1:9/v1", "m", "k"};
  RunOutcome first = run_loop(conv, registry, o, AgentLoopDeps{&gate, model.function()});
  ASSERT_FALSE(first.result.ok());
  EXPECT_EQ(first.result.error().message(), "confirm mutex poisoned");
  EXPECT_EQ(conv.messages().size(), 4u);  // assistant with two calls, one result

  // A new user turn, so the second run has a question to answer.
  conv.messages().push_back(llm::Message::user("again"));
  RunOutcome second = run_loop(conv, registry, o, AgentLoopDeps{&gate, model.function()});
  ASSERT_TRUE(second.result.ok());
  const auto& sent = model.requests[1].messages;
  ASSERT_EQ(sent.size(), 6u);
  // c2, left without a result by the fault, gets a stub result in the request. It sits after c1's
  // result and before the new user message.
  EXPECT_EQ(sent[4], llm::Message::tool("c2", context::STUB_TOOL_RESULT));
  // The repaired list is what was counted.
  EXPECT_EQ(second.result->input_tokens, llm::estimate_messages_tokens(sent));
}

}  // namespace
}  // namespace kavrin::agent

namespace kavrin::agent {
namespace {

using namespace test;

TEST(LoopRequestTask, ARequestThatLingersAfterItsEndIsLetGo) {
  // A call that keeps its connection after the end item, until nobody reads any more.
  StreamFunction lingering = [](llm::LlmRequest req) -> base::Result<void> {
    // Sends a full answer and then keeps going until the channel closes, the request is cancelled,
    // or 20 s pass.
    req.events.send(text("hi"));
    req.events.send(done());
    auto start = std::chrono::steady_clock::now();
    while (!req.events.is_closed() && !req.cancel.cancelled() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return base::ok();
  };
  RecordingGate gate;
  tools::ToolRegistry registry = test_registry();
  context::ConversationContext rec = start_record();
  ConversationServices conv{rec};
  AgentRunOptions o;
  o.settings = {"http://127.0.0.1:9/v1", "m", "k"};
  auto start = std::chrono::steady_clock::now();
  RunOutcome out = run_loop(conv, registry, o, AgentLoopDeps{&gate, lingering});
  // Well under the 20 s the call would linger on its own: the loop lets go of the request once
  // done has come.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(out.result.ok());
  EXPECT_EQ(out.result->response, "hi");
}

}  // namespace
}  // namespace kavrin::agent

namespace kavrin::agent {
namespace {

using namespace test;

// Throws from inside the gate, so the test can check that the loop turns an exception into an
// error result.
struct ThrowingGate : RecordingGate {
  base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry&, const StreamedToolCall&, const AgentHandles&,
      const std::optional<std::string>&) override {
    throw std::bad_alloc();
  }
};

TEST(LoopFaults, AThrowBecomesAnErrorOfTheRun) {
  ScriptedModel model;
  model.script = {{call("c1", "git_status", "{}"), done()}};
  ThrowingGate gate;
  tools::ToolRegistry registry = test_registry();
  context::ConversationContext rec = start_record();
  ConversationServices conv{rec};
  AgentRunOptions o;
  o.settings = {"http://127.0.0.1:9/v1", "m", "k"};
  RunOutcome out = run_loop(conv, registry, o, AgentLoopDeps{&gate, model.function()});
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error().message().rfind("agent loop failed: ", 0), 0u);
  EXPECT_EQ(event_types(out.events).back(), "error");
}

}  // namespace
}  // namespace kavrin::agent
