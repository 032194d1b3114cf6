/*
 * Checks that mcp_limits_from_env takes each timeout in milliseconds from its environment
 * variable. A negative value, or one that is not a whole number, keeps the default. The
 * environment is read again on every call.
 */
#include "mcp/limits.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::mcp {
namespace {

using namespace std::chrono_literals;

TEST(McpLimits, EnvironmentOverDefaults) {
  {
    kavrin::test::EnvGuard a("KAVRIN_MCP_CONNECT_TIMEOUT_MS", "1500");
    kavrin::test::EnvGuard b("KAVRIN_MCP_LIST_TIMEOUT_MS", "-5");
    kavrin::test::EnvGuard c("KAVRIN_MCP_CALL_TIMEOUT_MS", "12x");
    McpLimits l = mcp_limits_from_env();
    EXPECT_EQ(l.connect, 1500ms);
    EXPECT_EQ(l.list, 30000ms);
    EXPECT_EQ(l.call, 300000ms);
  }
  kavrin::test::EnvGuard c("KAVRIN_MCP_CALL_TIMEOUT_MS", "250");
  EXPECT_EQ(mcp_limits_from_env().call, 250ms);
}

}  // namespace
}  // namespace kavrin::mcp
