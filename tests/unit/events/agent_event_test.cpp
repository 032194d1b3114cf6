/*
 * Checks the agent event layer from JSON text to channel behaviour. Each event variant serializes
 * to one JSON object tagged by its "type", and optional parts are left out when empty. The
 * builders turn run accounting into done and usage events. The sink/receiver channel is tested for
 * what happens after the receiver is gone, for copies of a sink sent from several threads, for
 * merging of unread text and tool output, and for the byte budget that bounds a call's waiting
 * output.
 */
#include "events/agent_event.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/json.h"
#include "events/event_sink.h"
#include "events/run_record.h"

using namespace kavrin::events;

TEST(AgentEventJson, EveryVariant) {
  // The eight values fill the layer fields in the order they appear in the "layers" object below.
  LayerStats layers{1, 2, 3, 4, 5, 6, 7, 8};
  // Optional parts are left out when empty: no metrics, no tools, no layers. The metrics keys come
  // out sorted, with 1 written as 1.0, and an empty plan keeps a null title.
  const std::pair<AgentEvent, const char*> cases[] = {
      {TokenEvent{"hi"}, R"({"type":"token","text":"hi"})"},
      {ThinkingEvent{"hm"}, R"({"type":"thinking","text":"hm"})"},
      {ToolStartEvent{"read_file", "c1"},
       R"({"type":"tool_start","name":"read_file","call_id":"c1"})"},
      {ToolOutputEvent{"run_command", "c2", "line\n"},
       R"({"type":"tool_output","name":"run_command","call_id":"c2","text":"line\n"})"},
      {ToolDoneEvent{"read_file", "c1", true, "Done", std::nullopt},
       R"({"type":"tool_done","name":"read_file","call_id":"c1","success":true,"summary":"Done"})"},
      {ToolDoneEvent{"x", "c", false, "s", std::map<std::string, double>{{"b", 2.5}, {"a", 1}}},
       R"({"type":"tool_done","name":"x","call_id":"c","success":false,"summary":"s","metrics":{"a":1.0,"b":2.5}})"},
      {SubagentStartEvent{"rev", "look", {}},
       R"({"type":"subagent_start","name":"rev","description":"look"})"},
      {SubagentStartEvent{"rev", "look", {"read_file"}},
       R"({"type":"subagent_start","name":"rev","description":"look","tools":["read_file"]})"},
      {SubagentDoneEvent{"rev", true, "ok"},
       R"({"type":"subagent_done","name":"rev","success":true,"summary":"ok"})"},
      {ConfirmRequestEvent{"confirm-c1", "run_command", "Run command: ls\nAllow?"},
       R"({"type":"confirm_request","id":"confirm-c1","tool":"run_command","message":"Run command: ls\nAllow?"})"},
      {PlanProposedEvent{"plan-approve", Plan{}},
       R"({"type":"plan_proposed","id":"plan-approve","plan":{"title":null,"steps":[]}})"},
      {PlanApprovedEvent{}, R"({"type":"plan_approved"})"},
      {PlanRejectedEvent{}, R"({"type":"plan_rejected"})"},
      {PlanStepStartEvent{1, 3, "a"},
       R"({"type":"plan_step_start","index":1,"total":3,"description":"a"})"},
      {PlanStepDoneEvent{1, "a"}, R"({"type":"plan_step_done","index":1,"description":"a"})"},
      {UsageEvent{2, 10, 20, 30, 40, false, 5, 6, std::nullopt},
       R"({"type":"usage","iteration":2,"input_tokens":10,"output_tokens":20,"context_tokens":30,"context_limit":40,"compacted":false,"cache_hit_tokens":5,"cache_miss_tokens":6})"},
      {UsageEvent{1, 0, 0, 0, 0, true, 0, 0, layers},
       R"({"type":"usage","iteration":1,"input_tokens":0,"output_tokens":0,"context_tokens":0,"context_limit":0,"compacted":true,"cache_hit_tokens":0,"cache_miss_tokens":0,"layers":{"hot_msgs":1,"warm_entries":2,"cold_entries":3,"hot_tokens":4,"warm_tokens":5,"cold_tokens":6,"total_tokens":7,"limit":8}})"},
      {DoneEvent{"bye", 25, 1, 2, 3, 4, 5, 6, 0.5, true},
       R"({"type":"done","response":"bye","iterations":25,"input_tokens":1,"output_tokens":2,"context_tokens":3,"context_limit":4,"cache_hit_tokens":5,"cache_miss_tokens":6,"cost":0.5,"hit_iteration_cap":true})"},
      {ErrorEvent{"cancelled"}, R"({"type":"error","message":"cancelled"})"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(serialize_agent_event(event), text);
}

TEST(AgentEventJson, BadUtf8NeverThrows) {
  // The literal is split so that "b" is not read as part of the \xfe hex escape.
  std::string bad =
      "a\xff\xfe"
      "b\xc3";
  std::string out;
  ASSERT_NO_THROW(out = serialize_agent_event(ToolOutputEvent{bad, "id\x80", bad}));
  EXPECT_TRUE(kavrin::base::parse_json(out).ok()) << out;
  // Invalid bytes become the U+FFFD replacement sequence instead of throwing, and the result still
  // parses as JSON.
  EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(AgentEventJson, AccountingBuilders) {
  AgentRunResult r;
  r.response = "answer";
  r.iterations = 25;
  r.input_tokens = 100;
  r.output_tokens = 50;
  r.total_tokens = 150;
  r.tool_errors = 3;
  // Fields the result does not set serialize as 0. total_tokens and tool_errors have no place in
  // the done JSON, and the true argument sets hit_iteration_cap.
  DoneEvent d = make_done_event(r, true, 0.25);
  EXPECT_EQ(
      serialize_agent_event(d),
      R"({"type":"done","response":"answer","iterations":25,"input_tokens":100,"output_tokens":50,"context_tokens":0,"context_limit":0,"cache_hit_tokens":0,"cache_miss_tokens":0,"cost":0.25,"hit_iteration_cap":true})");
  UsageEvent u = make_usage_event(3, UsageTotals{1, 2, 3, 4}, 7, 8, false, std::nullopt);
  // The totals' first two values become input/output tokens and their last two become cache
  // hit/miss. The separate 7 and 8 become context tokens and limit.
  EXPECT_EQ(u, (UsageEvent{3, 1, 2, 7, 8, false, 3, 4, std::nullopt}));
}

TEST(AgentEventSink, SendAfterReceiverGoneIsDropped) {
  auto [sink, rx] = make_agent_event_channel();
  { auto gone = std::move(rx); }
  EXPECT_TRUE(sink.is_closed());
  emit_agent_event(sink, TokenEvent{"lost"});  // returns normally
  AgentEventSink unbound;
  // A default-constructed sink has no channel, and send on it must also return normally.
  unbound.send(ErrorEvent{"nowhere"});
  emit_optional(std::nullopt, DoneEvent{});
}

TEST(AgentEventSink, CopiesShareOneChannelAndKeepPerSenderOrder) {
  auto [sink, rx] = make_agent_event_channel();
  // 4 threads × 500 events = 2000 in all. Each event carries its thread in name and its sequence
  // number in call_id, so order is checked per sender while threads may interleave.
  constexpr int kPerThread = 500;
  {
    // The jthreads join when this block ends, so every send has finished before the last sink is
    // dropped.
    std::vector<std::jthread> producers;
    for (int t = 0; t < 4; ++t) {
      producers.emplace_back([copy = sink, t] {
        for (int i = 0; i < kPerThread; ++i)
          emit_agent_event(copy, ToolOutputEvent{std::to_string(t), std::to_string(i), ""});
      });
    }
  }
  { auto last = std::move(sink); }  // every sending end gone: the receiver sees the end
  std::vector<int> next(4, 0);
  int total = 0;
  // recv returns empty once every sink copy is gone and the queue is drained, which ends the loop.
  while (auto ev = rx.recv()) {
    const auto* out = ev->get_if<ToolOutputEvent>();
    ASSERT_NE(out, nullptr);
    int t = std::stoi(out->name);
    EXPECT_EQ(std::stoi(out->call_id), next[t]++);
    ++total;
  }
  EXPECT_EQ(total, 4 * kPerThread);
}

// Pieces of answer or reasoning text that wait unread join the same kind of piece waiting last:
// the text is held once, in order; a piece read already is never changed.
TEST(AgentEventSink, WaitingTextPiecesJoin) {
  auto [sink, rx] = make_agent_event_channel();
  sink.send(TokenEvent{"a"});
  // "a" is read before the rest are sent, so later tokens cannot join it.
  auto first = rx.try_recv();
  sink.send(TokenEvent{"b"});
  sink.send(TokenEvent{"c"});
  sink.send(ThinkingEvent{"x"});
  sink.send(ThinkingEvent{"y"});
  sink.send(TokenEvent{"d"});
  std::vector<AgentEvent> got;
  while (auto e = rx.try_recv()) got.push_back(*e);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, AgentEvent(TokenEvent{"a"}));
  // "b" and "c" join, as do "x" and "y". "d" stays separate because the last waiting piece was
  // thinking, not a token.
  EXPECT_EQ(got, (std::vector<AgentEvent>{TokenEvent{"bc"}, ThinkingEvent{"xy"}, TokenEvent{"d"}}));
}

TEST(AgentEvent, TypeTags) {
  // The type tags are the same strings as the JSON "type" field.
  EXPECT_EQ(AgentEvent(PlanStepDoneEvent{}).type(), "plan_step_done");
  EXPECT_EQ(AgentEvent(TokenEvent{}).type(), "token");
  EXPECT_TRUE(AgentEvent(ErrorEvent{"x"}).is<ErrorEvent>());
}

namespace kavrin::events {
namespace {

// Output that waits unread is merged into one event per call and bounded; what comes past the
// budget is counted in a notice at the end; other events and other calls are not merged.
TEST(ToolOutputBudget, MergesWhileWaitingAndCountsPastTheBudget) {
  auto [sink, rx] = make_agent_event_channel();
  sink.send_tool_output("run_command", "c1", "a\n");
  sink.send_tool_output("run_command", "c1", "b\n");
  sink.send(TokenEvent{"t"});
  sink.send_tool_output("run_command", "c1", "c\n");
  sink.send_tool_output("run_command", "c2", "d\n");
  std::vector<std::string> texts;
  while (auto e = rx.try_recv())
    texts.push_back(e->get_if<ToolOutputEvent>() ? e->get_if<ToolOutputEvent>()->text : "token");
  // The token sent between them ends the merge, so "c\n" is a new event. Call c2 is never merged
  // with c1.
  EXPECT_EQ(texts, (std::vector<std::string>{"a\nb\n", "token", "c\n", "d\n"}));

  ToolOutputEvent e{"run_command", "c1", "12345"};
  // Budget 10: "12345" plus "678\n90" is 11 bytes, so "12345678\n9" is kept and 1 byte is counted.
  // A newline comes before the notice because the kept text does not end in one.
  append_tool_output(e, "678\n90", 10);
  EXPECT_EQ(e.text, "12345678\n9\n[… 1 bytes of output not shown]\n");
  append_tool_output(e, "more", 10);
  // All 4 new bytes fall past the budget; the notice is rewritten to 1+4 = 5, not added a second
  // time.
  EXPECT_EQ(e.text, "12345678\n9\n[… 5 bytes of output not shown]\n");
  EXPECT_EQ(e.omitted_bytes, 5u);
  // A cut never splits a character.
  ToolOutputEvent u{"run_command", "c1", "ab"};
  append_tool_output(u, "\xE4\xB8\xAD", 4);
  // Only 2 bytes of budget remain but the character needs 3, so all 3 are counted as omitted.
  EXPECT_EQ(u.text, "ab\n[… 3 bytes of output not shown]\n");
  // The JSON form carries the notice in its text and nothing else new.
  EXPECT_EQ(
      serialize_agent_event(AgentEvent(u)),
      R"({"type":"tool_output","name":"run_command","call_id":"c1","text":"ab\n[… 3 bytes of output not shown]\n"})");

  // A lagging reader holds at most one budget per call, however much was written.
  auto [sink2, rx2] = make_agent_event_channel();
  const std::string line(1000, 'y');
  // 5000 writes of 1000 bytes with nothing read must all fold into one waiting event.
  for (int i = 0; i < 5000; ++i) sink2.send_tool_output("run_command", "c9", line);
  auto only = rx2.try_recv();
  ASSERT_TRUE(only);
  EXPECT_FALSE(rx2.try_recv());
  const auto* out = only->get_if<ToolOutputEvent>();
  ASSERT_TRUE(out);
  EXPECT_LE(out->text.size(), kToolOutputBudget + 64);
  // Omitted is 5,000,000 minus the budget, so the kept payload is exactly kToolOutputBudget bytes;
  // the 64 spare bytes leave room for the notice.
  EXPECT_EQ(out->omitted_bytes, 5000u * 1000u - kToolOutputBudget);

  // A sink for a front end that never shows output drops it.
  auto [sink3, rx3] = make_agent_event_channel();
  // The quiet sink shares the channel, but it drops tool output before it is queued, so the
  // receiver gets nothing.
  AgentEventSink quiet = sink3.without_tool_output();
  EXPECT_FALSE(quiet.wants_tool_output());
  quiet.send_tool_output("run_command", "c1", "x");
  EXPECT_FALSE(rx3.try_recv());
}

}  // namespace
}  // namespace kavrin::events
