#include "mcp/tool_caller.h"

#include "mcp/tool_call.h"
#include "tools/dispatch.h"

namespace kavrin::mcp {

void install_mcp_tool_caller() {
  tools::set_mcp_tool_caller(
      [](const config::McpServerProfile& server, const std::string& tool_name,
         const base::Json& arguments) { return call_mcp_tool(server, tool_name, arguments); });
}

}  // namespace kavrin::mcp
