/*
 * Tests flush_turn: with no flusher it does nothing. With a flusher, the callback gets the record
 * wrapped by ConversationServices. After the callback throws, later calls skip flushing and log a
 * poisoned lock.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "agent/agent_handles.h"
#include "agent/conversation_services.h"
#include "base/log.h"
#include "support/log_capture.h"

namespace kavrin::agent {
namespace {

TEST(FlushTurn, NoFlusherDoesNothingAndAFailedFlushStopsPersistence) {
  context::ConversationContext record = context::new_conversation_context("s");
  ConversationServices conv(record);
  AgentHandles handles;
  flush_turn(handles, conv);  // no flusher: nothing

  int calls = 0;
  handles.turn_flusher = std::make_shared<TurnFlusher>();
  handles.turn_flusher->flush_turn_checkpoint = [&](context::ConversationContext& c) {
    EXPECT_EQ(&c, &record);
    if (++calls == 2) throw std::runtime_error("disk gone");
  };
  kavrin::test::LogCapture logs;
  flush_turn(handles, conv);
  // The second call throws inside the callback; flush_turn must absorb it, since the test
  // continues.
  flush_turn(handles, conv);  // fails half-way
  EXPECT_FALSE(logs.contains("turn flusher lock poisoned; skip flush"));
  flush_turn(handles, conv);
  flush_turn(handles, conv);
  // Only two calls reached the callback: after the failure, the two later flushes skipped it.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(logs.contains("turn flusher lock poisoned; skip flush"));
}

}  // namespace
}  // namespace kavrin::agent
