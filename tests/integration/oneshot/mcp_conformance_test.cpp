// The client scenarios of the MCP protocol's own conformance suite (npm
// @modelcontextprotocol/conformance, run on the Node 22 of the npm package `node`), with the
// built binary as the client under test: the suite starts its scenario server and runs
// mcp_conformance_client.sh with the server's URL; the scripted model asks for the tool.
#include <gmock/gmock.h>

#include "oneshot_fixture.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;

TEST_F(OneshotTest, McpConformanceClientScenarios) {
  const auto peers = source_dir() / "tests/peers/node_modules";
  const auto node = peers / "node/bin/node";
  const auto suite = peers / "@modelcontextprotocol/conformance/dist/index.js";
  if (!std::filesystem::exists(node) || !std::filesystem::exists(suite))
    GTEST_SKIP() << "the MCP conformance suite is not installed (npm ci in tests/peers)";
  const auto client = source_dir() / "tests/integration/oneshot/mcp_conformance_client.sh";

  struct Case {
    const char* scenario;
    const char* tool;  // nullptr: the run only connects
    base::Json args;
    const char* answer;
  };
  const Case cases[] = {
      {"initialize", nullptr, {}, nullptr},
      {"tools_call", "add_numbers", {{"a", 2}, {"b", 3}}, "The sum of 2 and 3 is 5"},
      // The answer comes only on a GET that resumes the stream after its retry time.
      {"sse-retry", "test_reconnection", base::Json::object(),
       "Reconnection test completed successfully"},
  };
  for (const auto& c : cases) {
    if (c.tool) reply_call("c1", std::string("mcp__conf__") + c.tool, c.args);
    reply_text("done");
    platform::ProcessSpec spec;
    spec.argv = {node.string(), suite.string(),  "client",
                 "--command",   client.string(), "--scenario",
                 c.scenario,    "--output-dir",  (home_.root() / "results").string()};
    spec.cwd = work();
    spec.env = env({{"KAVRIN_BIN", kavrin_binary().string()},
                    {"http_proxy", std::nullopt},
                    {"HTTP_PROXY", std::nullopt},
                    {"all_proxy", std::nullopt},
                    {"ALL_PROXY", std::nullopt}});
    auto r = platform::run_capture(spec, std::chrono::seconds(120));
    ASSERT_TRUE(r.ok()) << c.scenario << ": " << r.error().message();
    EXPECT_TRUE(r->outcome.status.success()) << c.scenario << "\n" << r->out << r->err;
    if (c.tool) {
      EXPECT_THAT(tool_output("c1"), HasSubstr(c.answer)) << c.scenario;
    }
  }
}

}  // namespace
}  // namespace kavrin::test
