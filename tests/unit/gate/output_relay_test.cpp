#include "gate/output_relay.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace kavrin;
using namespace std::chrono_literals;

// Chunks that wait unread are merged into one event: the text arrives whole and in order.
TEST(OutputRelay, ForwardsEveryChunkInOrderThenEnds) {
  auto [sink, rx] = events::make_agent_event_channel();
  std::string sent;
  {
    auto out = gate::start_tool_output_relay("run_command", "c1", sink);
    for (int i = 0; i < 100; ++i) {
      sent += "line " + std::to_string(i) + "\n";
      EXPECT_TRUE(out.send("line " + std::to_string(i) + "\n"));
    }
  }  // the tool released its sender
  sink = {};
  std::string got;
  events::AgentEvent ev;
  while (rx.recv_for(ev, 10s) == base::RecvStatus::Ok) {
    const auto* o = ev.get_if<events::ToolOutputEvent>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->name, "run_command");
    EXPECT_EQ(o->call_id, "c1");
    got += o->text;
  }
  EXPECT_EQ(got, sent);  // and the channel closed: the relay ended and let go of its sink
}

TEST(OutputRelay, SilentToolGivesNoEventAndGoneFrontEndDropsQuietly) {
  auto [sink, rx] = events::make_agent_event_channel();
  { auto out = gate::start_tool_output_relay("t", "c", sink); }
  sink = {};
  events::AgentEvent ev;
  EXPECT_EQ(rx.recv_for(ev, 10s), base::RecvStatus::Closed);

  auto [sink2, rx2] = events::make_agent_event_channel();
  rx2.close();
  auto out = gate::start_tool_output_relay("t", "c", sink2);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(out.send("x"));  // still drained, never refused
}
