// Plan-only runs and MCP tools in the stream-json init line, through the binary.
#include <gmock/gmock.h>

#include "oneshot_fixture.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;

// A scripted plan reply with a heading and two numbered steps after "PLAN:"; the text test expects
// the heading followed by a blank line, and the stream-json test expects the title and steps
// without their "## " and "1. " prefixes.
const char* kPlanAnswer = "PLAN:\n## Fix login\n1. Read the login handler\n2. Patch the check\n";

// Plan mode sends exactly one request, offers no tools and caps the answer at 2048 tokens.
TEST_F(OneshotTest, PlanModeTextPrintsTheChecklistAfterOneToolLessRequest) {
  reply_text(kPlanAnswer);
  auto r = run({"-p", "fix the login", "--permission-mode", "plan"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("## Fix login\n\n"));
  EXPECT_THAT(r.out, HasSubstr("1. Read the login handler\n"));
  EXPECT_THAT(r.out, HasSubstr("2. Patch the check\n"));
  // The "---- kavrin" header that other text runs print on standard error is absent in plan mode.
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("---- kavrin")));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = reqs[0].json();
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(body["max_tokens"], 2048);
  auto messages = body["messages"];
  // Three messages: index 1 is the task verbatim and index 2 is the plan instruction naming the
  // task type; index 0 is not checked here.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["content"], "fix the login");
  EXPECT_THAT(messages[2]["content"].get<std::string>(),
              ::testing::StartsWith("Task type: general. Keep the plan short and executable.\n\n"
                                    "Before taking any action, output a numbered execution plan "
                                    "ONLY."));
}

TEST_F(OneshotTest, PlanModeUnderStreamJsonPrintsThePrettyPlanObject) {
  reply_text(kPlanAnswer);
  auto r =
      run({"-p", "fix the login", "--permission-mode", "plan", "--output-format", "stream-json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An exact match, so key order matters: steps, title and type come out alphabetically, with a
  // two-space indent and a final newline.
  EXPECT_EQ(r.out,
            "{\n  \"steps\": [\n    \"Read the login handler\",\n    \"Patch the check\"\n  ],\n"
            "  \"title\": \"Fix login\",\n  \"type\": \"plan\"\n}\n");
}

// A reply with no numbered steps fails the run with status 1 and leaves stdout empty, even under
// --json.
TEST_F(OneshotTest, PlanModeWithoutStepsFails) {
  reply_text("I would rather not plan.");
  auto r = run({"-p", "fix", "--permission-mode", "plan", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("模型未产出可执行计划，请重试或换模型"));
}

TEST_F(OneshotTest, StreamJsonInitListsTheToolsOfMcpConfigServers) {
  auto script = source_dir() /
                "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  // The server is a node script from the npm test peers, so the test is skipped where they are not
  // installed.
  if (!std::filesystem::exists(script)) GTEST_SKIP() << "npm test peers not installed";
  base::Json config = {
      {"mcpServers",
       {{"everything", {{"command", "node"}, {"args", {script.string(), "stdio"}}}}}}};
  auto file = home_.root().write("mcp.json", config.dump());
  reply_text("ok");
  auto r = run({"-p", "hi", "--output-format", "stream-json", "--mcp-config", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first stream-json line is the init object, whose tool list must be sorted and hold both
  // the built-in Task and the MCP tools prefixed with the server's name.
  auto init = base::Json::parse(split_lines(r.out).front());
  std::vector<std::string> tools = init["tools"];
  EXPECT_TRUE(std::is_sorted(tools.begin(), tools.end()));
  EXPECT_THAT(tools, ::testing::Contains("Task"));
  EXPECT_THAT(tools, ::testing::Contains(::testing::StartsWith("mcp__everything__")));
  // The model is offered the same list.
  auto body = server_.requests().at(0).json();
  EXPECT_THAT(body.dump(), HasSubstr("mcp__everything__"));
}

}  // namespace
}  // namespace kavrin::test
