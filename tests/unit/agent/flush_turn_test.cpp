#include <gtest/gtest.h>

#include <stdexcept>

#include "agent/agent_handles.h"
#include "base/log.h"

namespace kavrin::agent {
namespace {

TEST(FlushTurn, NoFlusherDoesNothingAndAFailedFlushStopsPersistence) {
  PlainConversation conv({llm::Message::system("s")});
  AgentHandles handles;
  flush_turn(handles, conv);  // no flusher: nothing

  int calls = 0;
  handles.turn_flusher = std::make_shared<TurnFlusher>();
  handles.turn_flusher->flush_turn_checkpoint = [&](ContextServices&) {
    if (++calls == 2) throw std::runtime_error("disk gone");
  };
  base::LogCapture logs;
  flush_turn(handles, conv);
  flush_turn(handles, conv);  // fails half-way
  EXPECT_FALSE(logs.contains("turn flusher lock poisoned; skip flush"));
  flush_turn(handles, conv);
  flush_turn(handles, conv);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(logs.contains("turn flusher lock poisoned; skip flush"));
}

}  // namespace
}  // namespace kavrin::agent
