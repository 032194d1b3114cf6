#include "mcp/tool_setup.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "mcp/server_list.h"
#include "mcp/tool_caller.h"
#include "peer_util.h"
#include "support/log_capture.h"
#include "tools/dispatch.h"
#include "tools/registry.h"

namespace kavrin::mcp {
namespace {

TEST(McpToolSetup, RegistersCallableToolsAndLogsNameCollisions) {
  if (!test::peers_installed()) GTEST_SKIP() << "run `npm ci` in tests/peers first";
  // Two servers whose ids differ only in a character a tool name cannot hold.
  auto first = test::fixture("pg.x", "paged_server.mjs");
  auto second = test::fixture("pg x", "paged_server.mjs");
  auto disabled = test::fixture("zz", "silent_server.mjs");
  disabled.enabled = false;
  set_session_mcp_servers({});
  kavrin::test::LogCapture log;
  tools::ToolRegistry registry;
  // A roomy connect limit: node starts slowly on a busy machine.
  auto options = test::short_options(std::chrono::seconds(30));
  auto servers =
      register_mcp_server_tools(registry, {first, second, disabled}, mcp_tool_caller(), options);
  EXPECT_EQ(servers.size(), 3u);
  std::vector<std::string> names;
  for (const auto& d : tools::tool_definitions(registry)) names.push_back(d.name);
  // The first server's tools only: the second one's names collide with them.
  EXPECT_EQ(names, std::vector<std::string>(
                       {"mcp__pg_x__echo-args", "mcp__pg_x__empty", "mcp__pg_x__error-empty",
                        "mcp__pg_x__error-text", "mcp__pg_x__exit", "mcp__pg_x__hang",
                        "mcp__pg_x__no-description", "mcp__pg_x__server-requests",
                        "mcp__pg_x__spawn-child", "mcp__pg_x__two-texts"}));
  const tools::Tool* echo = registry.find("mcp__pg_x__echo-args");
  ASSERT_NE(echo, nullptr);
  auto r = tools::execute_tool(*echo, base::Json{{"k", 1}}, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->output, R"({"k":1})");
  size_t skipped = 0;
  for (const auto& l : log.lines())
    if (l.find("MCP tool skipped (name already registered)") != std::string::npos) ++skipped;
  EXPECT_EQ(skipped, 10u);
  EXPECT_TRUE(test::no_children());
}

}  // namespace
}  // namespace kavrin::mcp
