// Plan mode in the chat, and a first session's tools: an MCP server and a Task sub-agent.
#include <gmock/gmock.h>

#include "chat_fixture.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(ChatTest, ApprovedPlanRunsItsStepsWithEditsAccepted) {
  reply_text("1. Write the file\n2. Check it\n3. Report");
  reply_call("w1", "write_file", {{"path", "plan.txt"}, {"content", "planned"}});
  reply_text("step one done");
  reply_text("step two done");
  reply_text("step three done");
  reply_text("All steps summarised.");
  auto tmux = start("--permission-mode plan");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "do the thing");
  std::string screen = tmux->wait_for("[y/N]");
  EXPECT_THAT(screen, HasSubstr("计划（批准后逐步执行）"));
  EXPECT_THAT(screen, HasSubstr("批准计划并开始执行？"));
  tmux->text("y");
  screen = tmux->wait_for("All steps summarised.");
  EXPECT_THAT(screen, HasSubstr("计划已批准，开始逐步执行"));
  EXPECT_THAT(screen, HasSubstr("步骤 1/3：Write the file"));
  EXPECT_THAT(screen, HasSubstr("步骤 3/3：Report"));
  // accept_edits during the steps: the write asked nothing.
  EXPECT_EQ(read_file(work() / "plan.txt"), "planned");
  EXPECT_THAT(user_text(1), HasSubstr("Execute ONLY step 1/3 of the approved plan."));
  EXPECT_THAT(user_text(5), HasSubstr("All plan steps were executed in order."));
  // The mode is plan again afterwards.
  screen = tmux->wait_for("╰─ 回合 1");
  EXPECT_THAT(tmux->wait_for("· plan ·"), HasSubstr("· plan ·"));
}

TEST_F(ChatTest, RejectedPlanChangesNothing) {
  reply_text("1. Delete everything\n2. Celebrate\n3. Leave");
  auto tmux = start("--permission-mode plan");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "clean up");
  tmux->wait_for("[y/N]");
  tmux->text("n");
  std::string screen = tmux->wait_for("计划未获批准");
  EXPECT_THAT(screen, HasSubstr("计划未获批准，未执行任何改动\n"));
  EXPECT_THAT(screen, Not(HasSubstr("未执行任何改动。")));
  tmux->wait_for("╰─ 回合 1");
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(ChatTest, FirstSessionUsesAnMcpServerAndASubagent) {
  auto script = source_dir() /
                "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  if (!std::filesystem::exists(script)) GTEST_SKIP() << "npm test peers not installed";
  nlohmann::json config = {
      {"mcpServers",
       {{"everything", {{"command", "node"}, {"args", {script.string(), "stdio"}}}}}}};
  auto file = home_.root().write("mcp.json", config.dump());
  reply_call("m1", "mcp__everything__echo", {{"message", "ping-from-chat"}});
  reply_call("t1", "Task", {{"prompt", "make the file"}, {"description", "maker"}});
  reply_call("s1", "run_command", {{"command", "touch sub.txt"}});
  reply_text("sub-agent made it");
  reply_text("all done");
  auto tmux = start("--mcp-config '" + file.string() + "'");
  tmux->wait_for("│ ❯ work", 30);
  line(*tmux, "echo and delegate");
  // Every question is answered yes: the MCP call's and the sub-agent's command.
  std::string screen;
  for (size_t asked = 1; asked <= 2; ++asked) {
    screen = wait_count(*tmux, "[y/N]", asked, 30);
    tmux->text("y");
  }
  // The question of the sub-agent stands under the Task line that started it.
  EXPECT_LT(screen.find("· Task"), screen.find("run_command: ")) << screen;
  screen = tmux->wait_for("all done", 30);
  // The MCP call's result reached the model.
  EXPECT_THAT(server_.requests().at(1).body, HasSubstr("ping-from-chat"));
  EXPECT_THAT(screen, HasSubstr("· mcp__everything__echo"));
  EXPECT_THAT(screen, HasSubstr("· Task"));
  EXPECT_TRUE(std::filesystem::exists(work() / "sub.txt"));
}

}  // namespace
}  // namespace kavrin::test
