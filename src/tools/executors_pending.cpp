#include "tools/executors_pending.h"

namespace kavrin::tools {

namespace {
base::Result<ToolResult> not_available(std::string_view name) {
  return tool_result_failure("Tool " + std::string(name) + " is not available in this build");
}
}  // namespace

base::Result<ToolResult> git_status_tool(const base::Json&, const std::filesystem::path&) {
  return not_available("git_status");
}
base::Result<ToolResult> git_diff_tool(const base::Json&, const std::filesystem::path&) {
  return not_available("git_diff");
}
base::Result<ToolResult> web_fetch_tool(const base::Json&) {
  return not_available("web_fetch");
}
base::Result<ToolResult> web_search_tool(const base::Json&) {
  return not_available("web_search");
}
base::Result<ToolResult> desktop_browser_tool(const base::Json&) {
  return not_available("desktop_browser");
}

}  // namespace kavrin::tools
