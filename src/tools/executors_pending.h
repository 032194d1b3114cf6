// Executors whose tools come with other work. Each stub answers with a failed result saying
// that the tool is not available in this build; the owning work replaces a declaration here
// with its own header and definition.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/json.h"
#include "tools/dispatch.h"
#include "tools/find_path.h"
#include "tools/memory.h"
#include "tools/search_code.h"
#include "tools/skill.h"
#include "tools/todo.h"
#include "tools/tool.h"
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
base::Result<ToolResult> desktop_browser_tool(const base::Json& args);
base::Result<ToolResult> desktop_app_launch_tool(const base::Json& args);

}  // namespace kavrin::tools
