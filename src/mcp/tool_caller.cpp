#include "mcp/tool_caller.h"

#include "mcp/tool_call.h"
#include "tools/dispatch.h"

namespace kavrin::mcp {

void install_mcp_tool_caller() {
  tools::set_mcp_tool_caller(
      [](const config::McpServerProfile& server, const std::string& tool_name,
         const base::Json& arguments, std::shared_ptr<const std::atomic<bool>> cancel) {
        McpOptions options;
        if (cancel) options.cancelled = [cancel] { return cancel->load(); };
        return call_mcp_tool(server, tool_name, arguments, options);
      });
}

}  // namespace kavrin::mcp
