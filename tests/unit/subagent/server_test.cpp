// Plans and sub-agents against the scripted model service on 127.0.0.1, through the real
// streaming client.
#include <gtest/gtest.h>

#include <thread>

#include "agent/plan_request.h"
#include "agent/plan_text.h"
#include "agent/subagent_parent.h"
#include "agent/task_tool.h"
#include "gate/confirmation.h"
#include "gate/permission_settings.h"
#include "support/fake_model_server.h"
#include "support/test_util.h"

namespace kavrin::agent {
namespace {

namespace sse = kavrin::test::sse;
using kavrin::test::FakeReply;

// The header arrives after prose, and the steps are split over three stream chunks, yet the plan
// still parses from the joined reply. The single request carries no tools and a 2048-token cap,
// and the plan request text is added as a third message after the two given.
TEST(PlanServer, OneRequestWithoutToolsAnd2048Tokens) {
  kavrin::test::TempDir config;
  // Settings are read from an empty temporary directory for the lifetime of the guard.
  kavrin::test::EnvGuard env{"KAVRIN_CONFIG_DIR", config.path().string()};
  kavrin::test::FakeModelServer server;
  server.enqueue(FakeReply::sse(
      sse::chat_text_reply({"Sure.\nPLAN:\n## Fix login\n1. Read the login handler\n",
                            "2. Patch the check\n", "3. Run tests\n"})));
  std::vector<llm::Message> messages = {llm::Message::system("sys"),
                                        llm::Message::user("fix the login")};
  events::Plan plan = generate_plan(server.base_url(), "deepseek-chat", "sk-test", messages);

  EXPECT_EQ(plan.title, std::optional<std::string>("Fix login"));
  ASSERT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(plan.steps[2].description, "Run tests");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = reqs[0].json();
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(body["max_tokens"], 2048);
  ASSERT_EQ(body["messages"].size(), 3u);
  EXPECT_EQ(body["messages"][2]["content"], plan_request_text(kGeneralHint));
}

TEST(PlanServer, FailedServiceGivesAnEmptyPlan) {
  kavrin::test::TempDir config;
  kavrin::test::EnvGuard env{"KAVRIN_CONFIG_DIR", config.path().string()};
  kavrin::test::FakeModelServer server;
  // A 400 reply is not raised as an error: generate_plan returns a plan with no steps and no
  // title.
  server.enqueue(FakeReply::text(400, "bad request"));
  events::Plan plan =
      generate_plan(server.base_url(), "deepseek-chat", "sk-test", {llm::Message::user("x")});
  EXPECT_TRUE(plan.steps.empty());
  EXPECT_FALSE(plan.title);
}

// A stream-json front end: one event channel for the parent's sink and the sub-agents' sender;
// its confirm_request events are answered (or not) as they arrive.
struct StreamJsonFront {
  // Holds the sink the events go into and the pending confirmations that answers are recorded
  // against.
  AgentHandles handles;
  base::Receiver<events::AgentEvent> rx;
  // Event type names in arrival order. Only the reader thread writes them, and they are read once
  // stop has joined it.
  std::vector<std::string> lines;
  // Declared last, so its destructor requests stop and joins before rx and lines are destroyed.
  std::jthread reader;

  // The parent's sink and the sub-agents' sender share one channel, so questions and sub-agent
  // events reach a single reader in one order.
  StreamJsonFront(const tools::SubagentContextHandle& context, std::optional<bool> answer) {
    auto [tx, r] = base::make_channel<events::AgentEvent>();
    handles.sink = events::AgentEventSink(tx);
    rx = std::move(r);
    lend_parent_to_subagents(context, event_subagent_parent(handles));
    // The stream-json run installs its channel's sender for the sub-agents' events.
    tools::set_subagent_event_sender(context, tx);
    // The same pending store the parent link was built from, so an answer given here reaches the
    // waiting question.
    auto pending = handles.pending;
    // Polls in 20 ms slices so a stop request is seen quickly. When answer is nullopt, questions
    // are recorded but never answered.
    reader = std::jthread([this, pending, answer](std::stop_token st) {
      while (!st.stop_requested()) {
        events::AgentEvent ev;
        // A timeout or any other non-Ok status loops back to check the stop token.
        if (rx.recv_for(ev, std::chrono::milliseconds(20)) != base::RecvStatus::Ok) continue;
        if (auto* q = ev.get_if<events::ConfirmRequestEvent>(); q && answer) {
          gate::answer_confirmation(pending, q->id, *answer);
        }
        lines.emplace_back(ev.type());
      }
    });
  }
  // Call this before reading lines. Joining ends the thread and makes its writes visible to the
  // caller.
  std::vector<std::string> stop() {
    reader.request_stop();
    reader.join();
    return lines;
  }
};

struct TaskServerTest : ::testing::Test {
  kavrin::test::TempDir config;
  kavrin::test::EnvGuard env{"KAVRIN_CONFIG_DIR", config.path().string()};
  kavrin::test::TempDir work;
  kavrin::test::FakeModelServer server;
  gate::ScopedPermissionSettings settings{gate::PermissionSettings{}};
  tools::SubagentContextHandle context;

  void SetUp() override {
    tools::ToolRegistry registry = tools::build_default_tool_registry(work.path());
    // The context uses the fake service's URL, so every sub-agent model request goes to the
    // scripted replies.
    context = tools::new_subagent_context(server.base_url(), "deepseek-chat", "sk-test", 5,
                                          work.path().string(), registry, {}, nullptr);
  }

  tools::ToolResult run() {
    return task_tool(context, {{"prompt", "make the file"}, {"description", "touch"}});
  }
};

// The test runs one round answering no, then one answering yes. The question must reach the front
// end between subagent_start and subagent_done, and the task reports success in both rounds. Only
// the command's file shows whether it ran.
TEST_F(TaskServerTest, CommandIsPutToTheFrontEndAndRunsOnlyWhenApproved) {
  for (bool yes : {false, true}) {
    // Clears the file from the earlier round so the yes round proves its own run.
    std::filesystem::remove(work / "ran.txt");
    server.enqueue(FakeReply::sse(
        sse::chat_tool_call_reply("call_1", "run_command", R"({"command":"touch ran.txt"})")));
    server.enqueue(FakeReply::sse(sse::chat_text_reply({"Done."})));
    // A new front end each round lends the parent again and installs a new sender, so each round's
    // events and answers are its own.
    StreamJsonFront front(context, yes);
    tools::ToolResult r = run();
    EXPECT_TRUE(r.success) << r.output;
    std::vector<std::string> lines = front.stop();
    auto start = std::find(lines.begin(), lines.end(), "subagent_start");
    auto confirm = std::find(lines.begin(), lines.end(), "confirm_request");
    auto done = std::find(lines.begin(), lines.end(), "subagent_done");
    ASSERT_NE(confirm, lines.end());
    EXPECT_LT(start, confirm);
    EXPECT_LT(confirm, done);
    EXPECT_EQ(std::filesystem::exists(work / "ran.txt"), yes);
  }
}

TEST_F(TaskServerTest, ParentInterruptStopsAStreamingSubagent) {
  // The service sends one chunk and then stalls, keeping the stream open with no end.
  server.enqueue(FakeReply::sse(sse::data(sse::chat_text("thinking hard"))).then_stall());
  auto flag = std::make_shared<std::atomic<bool>>(false);
  tools::ToolRunContext run_context;
  run_context.cancel = flag;
  // Sets the cancel flag only once the service has counted the request. Cancellation therefore
  // lands on an open stream rather than stopping the run before any request.
  auto ctrl_c =
      kavrin::test::act_when([&] { return server.request_count() >= 1; },
                             [flag] { flag->store(true); }, "the sub-agent's model request");
  auto started = std::chrono::steady_clock::now();
  tools::ToolResult r = task_tool(context, {{"prompt", "long job"}}, run_context);
  // The run must end well within 10 seconds, so the stalled stream cannot be waited on to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.output, "子代理执行失败：cancelled");
}

}  // namespace
}  // namespace kavrin::agent
