// The definition (name, description, argument schema) of every tool, as the model sees it.
// Built afresh on every call; a built-in tool's definition never depends on its payload.
#pragma once

#include "tools/tool.h"
#include "tools/tool_definition.h"

namespace kavrin::tools {

ToolDefinition list_directory_tool_definition();
ToolDefinition read_file_tool_definition();
ToolDefinition write_file_tool_definition();
ToolDefinition edit_file_tool_definition();
ToolDefinition run_command_tool_definition();
ToolDefinition search_code_tool_definition();
ToolDefinition git_status_tool_definition();
ToolDefinition git_diff_tool_definition();
ToolDefinition web_fetch_tool_definition();
ToolDefinition web_search_tool_definition();
ToolDefinition find_path_tool_definition();
ToolDefinition create_directory_tool_definition();
ToolDefinition delete_path_tool_definition();
ToolDefinition copy_path_tool_definition();
ToolDefinition undo_last_edit_tool_definition();
ToolDefinition redo_last_edit_tool_definition();
ToolDefinition save_skill_tool_definition();
ToolDefinition save_memory_tool_definition();
ToolDefinition todo_write_tool_definition();
ToolDefinition task_tool_definition();
// An MCP tool: the listed description ("MCP tool {name on the server}" when empty) and the
// listed schema unchanged.
ToolDefinition mcp_tool_definition(const McpToolPayload& payload);

ToolDefinition desktop_screenshot_tool_definition();
ToolDefinition desktop_click_tool_definition();
ToolDefinition desktop_type_tool_definition();
ToolDefinition desktop_key_tool_definition();
ToolDefinition desktop_scroll_tool_definition();
ToolDefinition desktop_hover_tool_definition();
ToolDefinition desktop_window_list_tool_definition();
ToolDefinition desktop_window_action_tool_definition();
ToolDefinition desktop_browser_tool_definition();
ToolDefinition desktop_app_launch_tool_definition();

}  // namespace kavrin::tools
