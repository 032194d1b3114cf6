/*
 * Tests the confirmation handshake between the agent and a front end. request_confirmation
 * registers a slot in the shared pending table under "confirm-" plus the call id, sends a
 * ConfirmRequestEvent down the agent event channel, and blocks until answer_confirmation fills the
 * slot or the time limit passes. The slot is removed when the wait ends, so a late answer returns
 * false. A second thread reading the channel plays the front end.
 */
#include "gate/confirmation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/log.h"
#include "support/log_capture.h"

using namespace kavrin;
using namespace std::chrono_literals;
using gate::answer_confirmation;
using gate::make_pending_confirmations;
using gate::request_confirmation;

namespace {

size_t table_size(const gate::PendingConfirmations& p) {
  // The table's own mutex is taken because waiter threads remove slots concurrently.
  std::lock_guard lk(p->mu);
  return p->slots.size();
}

}  // namespace

TEST(Confirmation, InstantAnswerIsYes) {
  auto pending = make_pending_confirmations();
  auto [sink, rx] = events::make_agent_event_channel();
  // The front end answers the moment the event arrives.
  std::jthread front([&pending, rx = std::move(rx)]() mutable {
    auto ev = rx.recv();
    ASSERT_TRUE(ev);
    const auto* req = ev->get_if<events::ConfirmRequestEvent>();
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->id, "confirm-call_7");
    EXPECT_EQ(req->tool, "run_command");
    EXPECT_EQ(req->message, "Run command: ls\nAllow?");
    EXPECT_TRUE(answer_confirmation(pending, req->id, true));
  });
  EXPECT_TRUE(
      request_confirmation(pending, sink, "call_7", "run_command", "Run command: ls\nAllow?"));
  front.join();
  // Once answered, the slot is gone from the table.
  EXPECT_EQ(table_size(pending), 0u);
}

TEST(Confirmation, NoIsNo) {
  auto pending = make_pending_confirmations();
  auto [sink, rx] = events::make_agent_event_channel();
  std::jthread front([&pending, rx = std::move(rx)]() mutable {
    auto ev = rx.recv();
    answer_confirmation(pending, ev->get_if<events::ConfirmRequestEvent>()->id, false);
  });
  EXPECT_FALSE(request_confirmation(pending, sink, "c", "write_file", "q"));
}

TEST(Confirmation, SilenceTimesOutAndLateAnswerIsDropped) {
  kavrin::test::LogCapture logs;
  auto pending = make_pending_confirmations();
  auto [sink, rx] = events::make_agent_event_channel();
  auto start = std::chrono::steady_clock::now();
  // An empty call id still yields the id "confirm-". Silence for 150 ms gives false, logs the
  // timeout and removes the slot.
  EXPECT_FALSE(request_confirmation(pending, sink, "", "run_command", "q", 150ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(logs.contains("confirmation dialog timed out confirm_id=confirm-"));
  EXPECT_EQ(table_size(pending), 0u);
  // The event went out before the wait began, so it is still queued.
  auto ev = rx.try_recv();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->get_if<events::ConfirmRequestEvent>()->id, "confirm-");
  // The answer comes after the slot was removed, so nothing takes it.
  EXPECT_FALSE(answer_confirmation(pending, "confirm-", true));
}

TEST(Confirmation, ClosedEventChannelStillWaitsItsLimit) {
  kavrin::test::LogCapture quiet;
  auto pending = make_pending_confirmations();
  auto [sink, rx] = events::make_agent_event_channel();
  rx.close();
  // With the receiving end closed the question cannot be delivered, and the request answers no.
  EXPECT_FALSE(request_confirmation(pending, sink, "c", "t", "q", 50ms));
}

TEST(Confirmation, SecondQuestionUnderSameIdEndsTheFirstAsNo) {
  kavrin::test::LogCapture logs;
  auto pending = make_pending_confirmations();
  auto [sink, rx] = events::make_agent_event_channel();
  auto first = std::async(std::launch::async, [&, s = sink] {
    return request_confirmation(pending, s, "dup", "t", "first", 60s);
  });
  // Receiving the first event proves the first slot is registered before the second request
  // starts.
  ASSERT_TRUE(rx.recv());  // the first question is in place
  auto second = std::async(std::launch::async, [&, s = sink] {
    return request_confirmation(pending, s, "dup", "t", "second", 60s);
  });
  // Registering a second question under the same id ends the first waiter with false.
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  // The first waiter left the newer question's slot alone.
  ASSERT_TRUE(rx.recv());
  EXPECT_EQ(table_size(pending), 1u);
  EXPECT_TRUE(answer_confirmation(pending, "confirm-dup", true));
  EXPECT_TRUE(second.get());
  // Neither waiter ended by timing out.
  EXPECT_FALSE(logs.contains("timed out"));
}
