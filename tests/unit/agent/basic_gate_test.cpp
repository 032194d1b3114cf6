/*
 * Tests the gate that runs tool calls and asks the user before risky ones. Each test builds a
 * registry whose list_directory and write_file tools are rooted at a temp dir, and installs a
 * permission scope with ScopedPermissionSettings. The gate's events go to a channel that the test
 * reads. When the gate asks a question, execute blocks until the answer comes, so those tests run
 * the call on a jthread. The main thread takes the ConfirmRequestEvent from the channel, answers
 * it through handles.pending, then joins.
 */
#include <gtest/gtest.h>

#include <thread>

#include "agent/tool_call_gate.h"
#include "gate/permission_settings.h"
#include "support/test_util.h"

namespace kavrin::agent {
namespace {

struct BasicGateTest : ::testing::Test {
  kavrin::test::TempDir dir;
  tools::ToolRegistry registry;
  BasicToolCallGate gate;
  AgentHandles handles;
  base::Receiver<events::AgentEvent> events;

  BasicGateTest() {
    dir.write("a.txt", "hello\n");
    registry.register_tool(
        tools::Tool::path_tool(tools::ToolKind::ListDirectory, {dir.path(), {}}));
    registry.register_tool(tools::Tool::path_tool(tools::ToolKind::WriteFile, {dir.path(), {}}));
    // The sink goes into handles so that confirm requests raised by the gate arrive on events,
    // which the tests read.
    auto [sink, rx] = events::make_agent_event_channel();
    handles.sink = sink;
    events = std::move(rx);
  }
  base::Json execute(const std::string& name, const std::string& args) {
    // The call id "id1" reappears as "confirm-id1" in the request id checked in
    // WritesAreAskedAndARefusalStopsThem.
    auto r = gate.execute_tool_with_confirmation(registry, {"id1", name, args}, handles,
                                                 dir.path().string());
    EXPECT_TRUE(r.ok());
    // A failed call yields an empty Json, so the field checks that follow fail instead of reading
    // a missing value.
    return r.ok() ? r.value() : base::Json();
  }
};

TEST_F(BasicGateTest, RefusalsAndErrorsAreResults) {
  // write_file sits in the first list, which the expected message below reports as disallowed.
  gate::ScopedPermissionSettings settings({{"write_file"}, {}, gate::PermissionMode::Default});
  // Unknown tools and malformed arguments still return an ok result, carrying an "error" field.
  EXPECT_EQ(execute("nope", "{}"), (base::Json{{"error", "Unknown tool: nope"}}));
  base::Json invalid = execute("list_directory", "{");
  // rfind with position 0 equal to 0 is a prefix test.
  EXPECT_EQ(invalid["error"].get<std::string>().rfind("Invalid arguments: ", 0), 0u);
  base::Json denied = execute("write_file", R"({"path":"b.txt","content":"x"})");
  EXPECT_EQ(denied["cancelled"], true);
  EXPECT_EQ(denied["message"], "denied by permission rules: tool `write_file` is disallowed");
  // The refusal happened before the tool ran, so no file was written.
  EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
}

TEST_F(BasicGateTest, ContainedReadRunsWithoutAQuestion) {
  gate::ScopedPermissionSettings settings({});
  // "." resolves inside the work dir, so the read needs no confirmation.
  base::Json r = execute("list_directory", R"({"path":".","__kavrin_scoped":true})");
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_NE(r["output"].get<std::string>().find("a.txt"), std::string::npos);
  EXPECT_FALSE(events.try_recv());  // no confirm_request
}

TEST_F(BasicGateTest, ReadOutsideTheWorkDirIsAskedAbout) {
  gate::ScopedPermissionSettings settings({});
  kavrin::test::TempDir other;
  other.write("secret.txt", "s");
  // Both answers go through the same path: first a refusal, then an approval.
  for (bool answer : {false, true}) {
    base::Json result;
    // The marker sent by the model is removed; only the user's yes lets the read out.
    std::string args = R"({"path":")" + other.path().string() + R"(","__kavrin_scoped":true})";
    // execute blocks waiting for the answer, so it runs off the main thread, which must receive
    // the request and reply.
    std::jthread call([&] { result = execute("list_directory", args); });
    auto ev = events.recv();
    ASSERT_TRUE(ev);
    auto* req = ev->get_if<events::ConfirmRequestEvent>();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->message.rfind("Read outside workspace: ", 0), 0u) << req->message;
    EXPECT_TRUE(gate::answer_confirmation(handles.pending, req->id, answer));
    // Join before reading result, because the other thread writes it.
    call.join();
    if (answer) {
      EXPECT_NE(result["output"].get<std::string>().find("secret.txt"), std::string::npos)
          << result.dump();
    } else {
      EXPECT_EQ(result["message"], "User denied the operation.");
    }
  }
}

TEST_F(BasicGateTest, WritesAreAskedAndARefusalStopsThem) {
  gate::ScopedPermissionSettings settings({});
  for (bool answer : {false, true}) {
    base::Json result;
    // Each iteration writes the same b.txt; the refusal comes first, so the file is absent until
    // the approval.
    std::jthread call([&] { result = execute("write_file", R"({"path":"b.txt","content":"x"})"); });
    auto ev = events.recv();
    ASSERT_TRUE(ev);
    auto* req = ev->get_if<events::ConfirmRequestEvent>();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->id, "confirm-id1");
    EXPECT_EQ(req->tool, "write_file");
    EXPECT_TRUE(gate::answer_confirmation(handles.pending, req->id, answer));
    call.join();
    if (answer) {
      EXPECT_EQ(result["success"], true) << result.dump();
      EXPECT_EQ(dir.read("b.txt"), "x");
    } else {
      EXPECT_EQ(result,
                (base::Json{{"cancelled", true}, {"message", "User denied the operation."}}));
      EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
    }
  }
}

}  // namespace
}  // namespace kavrin::agent
