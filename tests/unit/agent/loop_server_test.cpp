// The loop against the scripted model service on 127.0.0.1, through the real streaming client.
#include <gtest/gtest.h>

#include "agent/agent_loop.h"
#include "agent/conversation_services.h"
#include "loop_fixture.h"
#include "support/fake_model_server.h"
#include "support/test_util.h"

namespace kavrin::agent {
namespace {

using namespace test;
namespace sse = kavrin::test::sse;

// Fixture: a temporary config directory exported as KAVRIN_CONFIG_DIR, a local scripted server,
// the recording gate, and ConversationServices over a fresh record.
struct ServerLoopTest : ::testing::Test {
  kavrin::test::TempDir config;
  // Declared after `config` so the directory exists before the variable points at it. Members are
  // destroyed in reverse order, so the variable is restored before the directory goes.
  kavrin::test::EnvGuard env{"KAVRIN_CONFIG_DIR", config.path().string()};
  kavrin::test::FakeModelServer server;
  RecordingGate gate;
  tools::ToolRegistry registry = test_registry();
  context::ConversationContext record = start_record();
  // Binds to `record`, which must be declared above it so it is constructed first.
  ConversationServices conversation{record};

  // One run against the server with iteration cap `cap`, 25 by default. No stream function is
  // given, so requests go over the network to the server.
  RunOutcome run(uint64_t cap = 25) {
    AgentRunOptions o;
    o.settings = {server.base_url(), "deepseek-chat", "sk-test"};
    o.max_iterations = cap;
    return run_loop(conversation, registry, o, AgentLoopDeps{&gate, {}});
  }
};

// One tool round, then text. The second usage event still belongs to iteration 1 and is not marked
// compacted. The third opens iteration 2, whose text arrives as one token event before done.
TEST_F(ServerLoopTest, ToolCallFollowedByText) {
  server.enqueue(
      kavrin::test::FakeReply::sse(sse::chat_tool_call_reply("call_1", "git_status", "{}")));
  server.enqueue(kavrin::test::FakeReply::sse(sse::chat_text_reply({"All ", "clean."})));
  RunOutcome out = run();
  ASSERT_TRUE(out.result.ok()) << out.result.error().message();
  std::vector<std::string> types = event_types(out.events);
  EXPECT_EQ(types, (std::vector<std::string>{"usage", "tool_start", "tool_done", "usage", "usage",
                                             "token", "done"}));
  EXPECT_EQ(out.events[0].get_if<events::UsageEvent>()->iteration, 1u);
  EXPECT_EQ(out.events[3].get_if<events::UsageEvent>()->iteration, 1u);
  EXPECT_FALSE(out.events[3].get_if<events::UsageEvent>()->compacted);
  EXPECT_EQ(out.events[4].get_if<events::UsageEvent>()->iteration, 2u);

  const auto& msgs = conversation.messages();
  // Five messages: the initial two, the assistant call, its tool result and the final answer.
  ASSERT_EQ(msgs.size(), 5u);
  ASSERT_TRUE(msgs[2].tool_calls);
  EXPECT_EQ((*msgs[2].tool_calls)[0].function.name, "git_status");
  // The gate's default result, serialized with its keys in sorted order.
  EXPECT_EQ(msgs[3], llm::Message::tool("call_1", R"({"output":"ok","success":true})"));
  EXPECT_EQ(msgs[4], llm::Message::assistant("All clean."));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    auto body = r.json();
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_TRUE(body.contains("tools"));
  }
  // The second request carries the four messages that existed then: system, user, the call and its
  // result.
  EXPECT_EQ(reqs[1].json()["messages"].size(), 4u);
}

// With a cap of 3, three tool rounds run. A fourth request is then sent without tools and with
// max_tokens 2048, and its text ends the run. done reports 3 iterations and the cap hit.
TEST_F(ServerLoopTest, IterationCapOfThree) {
  for (int i = 0; i < 3; ++i) {
    server.enqueue(kavrin::test::FakeReply::sse(sse::chat_tool_call_reply(
        "call_" + std::to_string(i), "git_status", "{\"n\":" + std::to_string(i) + "}")));
  }
  server.enqueue(kavrin::test::FakeReply::sse(sse::chat_text_reply({"Summary."})));
  RunOutcome out = run(3);
  ASSERT_TRUE(out.result.ok()) << out.result.error().message();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i].json()["max_tokens"], 4096);
    EXPECT_TRUE(reqs[i].json().contains("tools"));
  }
  EXPECT_EQ(reqs[3].json()["max_tokens"], 2048);
  EXPECT_FALSE(reqs[3].json().contains("tools"));
  auto* done = out.events.back().get_if<events::DoneEvent>();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->iterations, 3u);
  EXPECT_TRUE(done->hit_iteration_cap);
  EXPECT_EQ(conversation.messages().back(), llm::Message::assistant("Summary."));
}

// An HTTP 400 reply fails the run. The last event is an error carrying the same message as the
// result, no done event is sent, and no message is added.
TEST_F(ServerLoopTest, ServiceErrorEndsTheRunWithoutDone) {
  server.enqueue(kavrin::test::FakeReply::text(400, "bad request"));
  RunOutcome out = run();
  ASSERT_FALSE(out.result.ok());
  auto types = event_types(out.events);
  EXPECT_EQ(types.back(), "error");
  EXPECT_EQ(std::count(types.begin(), types.end(), "done"), 0);
  EXPECT_EQ(out.events.back().get_if<events::ErrorEvent>()->message, out.result.error().message());
  EXPECT_EQ(conversation.messages().size(), 2u);
}

// One text chunk and then a connection reset: the run fails and the partial text is not kept.
TEST_F(ServerLoopTest, CutStreamIsAnError) {
  server.enqueue(kavrin::test::FakeReply::sse(sse::data(sse::chat_text("partial"))).then_reset());
  RunOutcome out = run();
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(event_types(out.events).back(), "error");
  EXPECT_EQ(conversation.messages().size(), 2u);
}

// One chunk and then a stall. The interrupt is raised once a token event shows the chunk reached
// the front end. The run must end well inside ten seconds with "cancelled", leaving a fixed stop
// note as the last assistant message.
TEST_F(ServerLoopTest, InterruptEndsAStalledStream) {
  server.enqueue(kavrin::test::FakeReply::sse(sse::data(sse::chat_text("partial"))).then_stall());
  auto [sink, rx] = events::make_agent_event_channel();
  AgentHandles handles;
  handles.sink = sink;
  // The interrupt comes once the stream's first text has reached the front end.
  auto raiser = kavrin::test::act_when(
      [&rx] {
        // Each check drains every queued event and succeeds as soon as a token event appears.
        while (auto ev = rx.try_recv()) {
          if (ev->get_if<events::TokenEvent>()) return true;
        }
        return false;
      },
      [&] { handles.interrupt->store(true); }, "the first token of the stream");
  AgentRunOptions o;
  o.settings = {server.base_url(), "deepseek-chat", "sk-test"};
  auto start = std::chrono::steady_clock::now();
  auto r = run_agent_loop(conversation, registry, handles, o, AgentLoopDeps{&gate, {}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cancelled");
  EXPECT_EQ(conversation.messages().back(),
            llm::Message::assistant("The user stopped this answer (Ctrl+C) before it finished."));
}

}  // namespace
}  // namespace kavrin::agent

namespace kavrin::agent {
namespace {

// A long conversation whose first request, by the test's name a condensation call, gets headers
// only after 30 s. The interrupt is raised when that request arrives, so the run must fail with
// "cancelled" within 15 s.
TEST(ServerLoopCompaction, InterruptCutsAStalledCondensationShort) {
  kavrin::test::TempDir config;
  kavrin::test::EnvGuard env{"KAVRIN_CONFIG_DIR", config.path().string()};
  kavrin::test::FakeModelServer server;
  server.enqueue(kavrin::test::FakeReply::json("{}").delay_headers(std::chrono::seconds(30)));
  test::RecordingGate gate;
  tools::ToolRegistry registry = test::test_registry();
  context::ConversationContext record = test::start_record();
  // Thirty pairs of a 10000-character user message and a short reply.
  for (int i = 0; i < 30; ++i) {
    record.messages.push_back(llm::Message::user(std::string(10000, 'x')));
    record.messages.push_back(llm::Message::assistant("ok"));
  }
  const size_t before = record.messages.size();
  auto interrupt = std::make_shared<std::atomic<bool>>(false);
  // std::jthread joins when it goes out of scope, so the raiser is waited for even if an assertion
  // fails. The wait for the request is capped at 10 s.
  std::jthread raiser([&] {
    server.wait_for_requests(1, std::chrono::seconds(10));
    interrupt->store(true);
  });
  auto [sink, rx] = events::make_agent_event_channel();
  AgentRunOptions o;
  o.settings = {server.base_url(), "deepseek-chat", "sk-test"};
  auto start = std::chrono::steady_clock::now();
  // Takes the record directly, with fresh pending confirmations and allow rules, the event sink
  // and the shared interrupt flag.
  auto r = run_agent_with_events(record, o, registry, gate::make_pending_confirmations(),
                                 gate::make_shared_allow_rules(), sink, interrupt, nullptr,
                                 AgentLoopDeps{&gate, {}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cancelled");
  // Stopped by the user, the condensation is not applied: the conversation is as it was.
  EXPECT_EQ(record.epoch, 0u);
  ASSERT_EQ(record.messages.size(), before);
  // Index 2 is the first long user message, still as it was written.
  EXPECT_EQ(record.messages[2].content, llm::Content(std::string(10000, 'x')));
}

}  // namespace
}  // namespace kavrin::agent
