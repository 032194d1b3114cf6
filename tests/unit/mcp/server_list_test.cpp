/*
 * Tests merged_mcp_servers, which combines the config list with entries set through
 * set_session_mcp_servers, and tests load_mcp_config_file. Session entries live in shared state,
 * so each merge test holds a SessionGuard whose destructor clears them. server builds a minimal
 * profile whose label defaults to its id. ids prints id/label only when the two differ, which
 * makes replacements visible.
 */
#include "mcp/server_list.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::mcp {
namespace {

using config::McpServerProfile;

McpServerProfile server(std::string id, bool enabled = true, std::string label = "") {
  McpServerProfile p;
  p.id = std::move(id);
  p.label = label.empty() ? p.id : label;
  p.enabled = enabled;
  p.command = "x";
  return p;
}

std::vector<std::string> ids(const std::vector<McpServerProfile>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id + (p.label != p.id ? "/" + p.label : ""));
  return out;
}

struct SessionGuard {
  ~SessionGuard() { set_session_mcp_servers({}); }
};

TEST(McpServerList, WithoutSessionEntriesTheConfigOrderStays) {
  SessionGuard g;
  EXPECT_EQ(ids(merged_mcp_servers({server("b"), server("a")})),
            (std::vector<std::string>{"b", "a"}));
}

// Once session entries exist, the result is sorted by byte value, so B precedes a. A session entry
// takes the place of the first config entry with its id, including its enabled flag and env. The
// second config entry with id a stays after it, and a1 is a separate id.
TEST(McpServerList, SessionEntriesReplaceWholeAndSortByBytes) {
  SessionGuard g;
  set_session_mcp_servers({server("c")});
  EXPECT_EQ(ids(merged_mcp_servers({server("b"), server("a")})),
            (std::vector<std::string>{"a", "b", "c"}));

  McpServerProfile replacement = server("a", false, "session");
  replacement.env = {{"K", "v"}};
  set_session_mcp_servers({replacement, server("B"), server("a1")});
  auto merged = merged_mcp_servers({server("a", true, "cfg"), server("a", true, "second")});
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"B", "a/session", "a/second", "a1"}));
  EXPECT_FALSE(merged[1].enabled);
  EXPECT_EQ(merged[1].env, replacement.env);

  // Two session entries of one id: the later one wins.
  set_session_mcp_servers({server("d", true, "one"), server("d", true, "two")});
  EXPECT_EQ(ids(merged_mcp_servers({})), (std::vector<std::string>{"d/two"}));
}

// Read errors carry the path and an OS-style reason. bad.json holds a byte that is not valid
// UTF-8. An empty server map returns the import error as it is, without the read prefix.
TEST(McpServerList, LoadFile) {
  kavrin::test::TempDir dir;
  auto path = dir.write("servers.json", R"({"mcpServers": {"s": {"command": "x"}}})");
  auto ok = load_mcp_config_file(path.string());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 1u);

  auto missing = load_mcp_config_file((dir / "nope.json").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "读取 MCP 配置失败 " + (dir / "nope.json").string() +
                                           ": No such file or directory (os error 2)");

  auto bad = dir.write("bad.json", "{\"mcpServers\": {\"s\": {\"command\": \"\xff\"}}}");
  auto r = load_mcp_config_file(bad.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "读取 MCP 配置失败 " + bad.string() + ": stream did not contain valid UTF-8");

  auto empty = dir.write("empty.json", R"({"mcpServers": {}})");
  EXPECT_EQ(load_mcp_config_file(empty.string()).error().message(), "未找到任何 MCP 服务");
}

}  // namespace
}  // namespace kavrin::mcp
