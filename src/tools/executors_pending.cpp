/*
 * Defines executors for the desktop tools. Each one ignores its arguments and answers with a
 * failed result, not an error value, whose text names the tool and says it is not available in
 * this build.
 */
#include "tools/executors_pending.h"

namespace kavrin::tools {

namespace {
// The text uses the name each caller passes, for example "Tool desktop_click is not available in
// this build".
base::Result<ToolResult> not_available(std::string_view name) {
  return tool_result_failure("Tool " + std::string(name) + " is not available in this build");
}
}  // namespace

base::Result<ToolResult> desktop_screenshot_tool(const base::Json&, const std::filesystem::path&) {
  return not_available("desktop_screenshot");
}
base::Result<ToolResult> desktop_click_tool(const base::Json&) {
  return not_available("desktop_click");
}
base::Result<ToolResult> desktop_type_tool(const base::Json&) {
  return not_available("desktop_type");
}
base::Result<ToolResult> desktop_key_tool(const base::Json&) {
  return not_available("desktop_key");
}
base::Result<ToolResult> desktop_scroll_tool(const base::Json&) {
  return not_available("desktop_scroll");
}
base::Result<ToolResult> desktop_hover_tool(const base::Json&) {
  return not_available("desktop_hover");
}
base::Result<ToolResult> desktop_window_list_tool(const base::Json&) {
  return not_available("desktop_window_list");
}
base::Result<ToolResult> desktop_window_action_tool(const base::Json&) {
  return not_available("desktop_window_action");
}
// Unlike the others, this one takes only arguments and no cancel flag or runner.
base::Result<ToolResult> desktop_browser_tool(const base::Json&) {
  return not_available("desktop_browser");
}
base::Result<ToolResult> desktop_app_launch_tool(const base::Json&) {
  return not_available("desktop_app_launch");
}

}  // namespace kavrin::tools
