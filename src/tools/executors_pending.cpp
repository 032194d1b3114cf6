#include "tools/executors_pending.h"

namespace kavrin::tools {

namespace {
base::Result<ToolResult> not_available(std::string_view name) {
  return tool_result_failure("Tool " + std::string(name) + " is not available in this build");
}
}  // namespace

base::Result<ToolResult> desktop_browser_tool(const base::Json&) {
  return not_available("desktop_browser");
}

}  // namespace kavrin::tools
