#include <gtest/gtest.h>

#include "tools/mcp_names.h"

namespace kavrin::tools {
namespace {

TEST(McpToolName, SafeParts) {
  EXPECT_EQ(mcp_tool_name("my-server.beta", "read file"), "mcp__my-server_beta__read_file");
  EXPECT_EQ(mcp_tool_name("中文", "t"), "mcp______t");
  EXPECT_EQ(mcp_tool_name("", "t"), "mcp____t");
}

TEST(McpToolName, LongNamesAreCappedWithAStableHash) {
  std::string tool(100, 'x');
  std::string a = mcp_tool_name("srv", tool);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.substr(0, 55), ("mcp__srv__" + tool).substr(0, 55));
  EXPECT_EQ(a[55], '_');
  // Fixed across runs and builds: the hash is not seeded.
  EXPECT_EQ(a, ("mcp__srv__" + tool).substr(0, 55) + "_15341de4");
  EXPECT_EQ(mcp_tool_name("srv", tool), a);
  // Names that differ only after the cut stay apart.
  EXPECT_NE(mcp_tool_name("srv", tool + "y"), a);
  EXPECT_EQ(mcp_tool_name("srv", tool + "y").size(), 64u);
  // 64 characters exactly are left alone.
  std::string exact = mcp_tool_name("s", std::string(64 - 8, 'z'));
  EXPECT_EQ(exact, "mcp__s__" + std::string(56, 'z'));
}

}  // namespace
}  // namespace kavrin::tools
