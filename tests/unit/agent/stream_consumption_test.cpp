/*
 * Feeds prepared stream items into consume_llm_stream over a channel, then checks three results:
 * the collected reply, the events forwarded to the front end, and the usage totals. It also checks
 * ModelRequestTask, which runs a stream function feeding a receiver, once with a function that
 * fails and once with one that throws. Closing the sending side before consuming is what lets the
 * consumer see the end of the items.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/model_request.h"
#include "base/log.h"
#include "scripted_model.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace kavrin::agent {
namespace {

using namespace test;

struct Consumed {
  CollectedReply reply;
  std::vector<events::AgentEvent> events;
  events::UsageTotals totals;
};

// Resetting the sender closes the channel, so the consumer stops after the last item. Events are
// drained after it returns.
Consumed consume(Items items, bool close_only = false) {
  auto [tx, rx] = base::make_channel<llm::LlmStreamEvent>();
  for (auto& i : items) tx.send(i);
  tx.reset();
  auto [sink, erx] = events::make_agent_event_channel();
  Consumed out;
  out.reply = consume_llm_stream(rx, sink, out.totals);
  while (auto e = erx.try_recv()) out.events.push_back(*e);
  return out;
}

TEST(StreamConsumption, DeltasAreForwardedAndJoined) {
  // Text joins into the reply and each piece goes out as its own token event. Reasoning is
  // forwarded as a thinking event but left out of the reply. The usage item fills hit 100 and miss
  // 20, while the input total stays 0.
  auto c = consume({text("Hel"), reasoning("hmm"), text("lo"), usage(100, 20), done()});
  EXPECT_EQ(c.reply, (CollectedReply{"Hello", {}, {}}));
  ASSERT_EQ(c.events.size(), 3u);
  EXPECT_EQ(c.events[0], events::AgentEvent(events::TokenEvent{"Hel"}));
  EXPECT_EQ(c.events[1], events::AgentEvent(events::ThinkingEvent{"hmm"}));
  EXPECT_EQ(c.events[2], events::AgentEvent(events::TokenEvent{"lo"}));
  EXPECT_EQ(c.totals.cache_hit_tokens, 100u);
  EXPECT_EQ(c.totals.cache_miss_tokens, 20u);
  EXPECT_EQ(c.totals.input_tokens, 0u);
}

TEST(StreamConsumption, ErrorDiscardsWhatArrived) {
  auto c = consume({text("a"), text("b"), call("c1", "read_file", "{}"), error("HTTP 500")});
  // An error item drops the text and the tool call collected so far and keeps only the error.
  EXPECT_EQ(c.reply, (CollectedReply{"", {}, std::string("HTTP 500")}));
  // Pieces nobody read yet wait as one.
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.events[0], events::AgentEvent(events::TokenEvent{"ab"}));
  EXPECT_EQ(c.events[1], events::AgentEvent(events::ErrorEvent{"HTTP 500"}));
}

TEST(StreamConsumption, CloseWithoutEndItemIsAnError) {
  // Even a complete-looking tool call is not a finished answer.
  auto c = consume({text("a"), call("c1", "read_file", "{}")});
  // The channel closes without a done item, which gives the cut-stream error and drops the call.
  EXPECT_EQ(c.reply.error, std::string(kStreamCutText));
  EXPECT_TRUE(c.reply.tool_calls.empty());
  EXPECT_EQ(c.events.back(), events::AgentEvent(events::ErrorEvent{kStreamCutText}));
}

TEST(StreamConsumption, InterruptEndsAStalledStream) {
  // The sender stays alive and never sends done, so only the interrupt can end the consumer.
  auto [tx, rx] = base::make_channel<llm::LlmStreamEvent>();
  tx.send(text("partial"));
  auto [sink, erx] = events::make_agent_event_channel();
  std::atomic<bool> interrupt{false};
  net::CancelToken cancel;
  events::UsageTotals totals;
  // Mid-stream: the part that arrived has been passed on, and the stream has no more.
  std::atomic<bool> passed_on{false};
  // Once the forwarded token is seen, the raiser sets the interrupt; it is joined after the
  // consumer returns.
  auto raiser = kavrin::test::act_when(
      [&] {
        if (auto e = erx.try_recv())
          passed_on = *e == events::AgentEvent(events::TokenEvent{"partial"});
        return passed_on.load();
      },
      [&] { interrupt = true; }, "the partial text passed on");
  auto start = std::chrono::steady_clock::now();
  // Given the interrupt and a cancel token, the consumer must return "cancelled" within 3 s and
  // cancel the token.
  CollectedReply r = consume_llm_stream(rx, sink, totals, &interrupt, &cancel);
  raiser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(passed_on);
  EXPECT_EQ(r.error, std::string("cancelled"));
  EXPECT_TRUE(cancel.cancelled());
}

// The function sends an error item and then returns an error with a cause. Exactly one log line
// reports the failure: it holds the message, not the cause. join still reports success.
TEST(ModelRequestTask, FailedCallIsLoggedOnceAndClosesTheChannel) {
  kavrin::test::LogCapture logs;
  llm::LlmEventReceiver rx;
  StreamFunction failing = [](llm::LlmRequest req) -> base::Result<void> {
    req.events.send(error("service down"));
    return base::Error("service down", {"cause"});
  };
  {
    ModelRequestTask task(llm::LlmRequest{}, failing, rx);
    auto [sink, erx] = events::make_agent_event_channel();
    events::UsageTotals totals;
    CollectedReply r = consume_llm_stream(rx, sink, totals);
    EXPECT_EQ(r.error, std::string("service down"));
    EXPECT_TRUE(task.join().ok());
  }
  size_t n = 0;
  for (const auto& l : logs.lines()) {
    if (l.find("LLM streaming failed") != std::string::npos) {
      ++n;
      EXPECT_NE(l.find("service down"), std::string::npos);
      EXPECT_EQ(l.find("cause"), std::string::npos);
    }
  }
  EXPECT_EQ(n, 1u);
}

// The throw happens before any done item, so the consumer sees a cut stream, and join carries the
// exception text.
TEST(ModelRequestTask, ThrowingCallBecomesTheTaskError) {
  llm::LlmEventReceiver rx;
  StreamFunction throwing = [](llm::LlmRequest) -> base::Result<void> {
    throw std::runtime_error("boom");
  };
  ModelRequestTask task(llm::LlmRequest{}, throwing, rx);
  auto [sink, erx] = events::make_agent_event_channel();
  events::UsageTotals totals;
  EXPECT_EQ(consume_llm_stream(rx, sink, totals).error, std::string(kStreamCutText));
  auto joined = task.join();
  ASSERT_FALSE(joined.ok());
  EXPECT_NE(joined.error().message().find("boom"), std::string::npos);
}

TEST(ToMessageToolCalls, CopiesInOrder) {
  // Each entry becomes a call with type "function", in the order given.
  auto calls = to_message_tool_calls({{"a", "x", "{}"}, {"b", "y", "[1]"}});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].id, "b");
  EXPECT_EQ(calls[1].type, "function");
  EXPECT_EQ(calls[1].function.name, "y");
  EXPECT_EQ(calls[1].function.arguments, "[1]");
}

}  // namespace
}  // namespace kavrin::agent
