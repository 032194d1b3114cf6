// Executors of the nine desktop tools; the work is the desktop area's, reached through the
// `desktop` module.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

base::Result<ToolResult> desktop_screenshot_tool(const base::Json& args,
                                                 const std::filesystem::path& work_dir);
base::Result<ToolResult> desktop_click_tool(const base::Json& args);
base::Result<ToolResult> desktop_type_tool(const base::Json& args);
base::Result<ToolResult> desktop_key_tool(const base::Json& args);
base::Result<ToolResult> desktop_scroll_tool(const base::Json& args);
base::Result<ToolResult> desktop_hover_tool(const base::Json& args);
base::Result<ToolResult> desktop_window_list_tool(const base::Json& args);
base::Result<ToolResult> desktop_window_action_tool(const base::Json& args);
base::Result<ToolResult> desktop_app_launch_tool(const base::Json& args);

}  // namespace kavrin::tools
