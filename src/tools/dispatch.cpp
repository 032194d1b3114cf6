#include "tools/dispatch.h"

#include "tools/desktop_tools.h"
#include "tools/edit_file.h"
#include "tools/find_path.h"
#include "tools/git_tools.h"
#include "tools/list_directory.h"
#include "tools/memory.h"
#include "tools/path_ops.h"
#include "tools/read_write_file.h"
#include "tools/run_command.h"
#include "tools/search_code.h"
#include "tools/skill.h"
#include "tools/task_runner.h"
#include "tools/todo.h"
#include "tools/undo_tools.h"
#include "tools/web_fetch.h"
#include "tools/web_search.h"

namespace kavrin::tools {

namespace {

// Every outcome becomes a ToolResult, never an error value. An unknown server, a missing caller or
// an error from the caller each becomes a failed result with a message, and the caller's text
// becomes a successful result.
ToolResult call_mcp(const McpToolPayload& p, const base::Json& args,
                    std::shared_ptr<const std::atomic<bool>> cancel) {
  if (!p.server) return tool_result_failure("MCP server of tool " + p.name + " is unknown");
  if (!p.caller)
    return tool_result_failure("MCP tool " + p.name + " was registered without a caller");
  base::Result<std::string> r = p.caller(*p.server, p.tool_name, args, std::move(cancel));
  if (!r.ok()) return tool_result_failure(r.error().message());
  return tool_result_success(std::move(r).value());
}

base::Error missing_payload(const Tool& tool) {
  return base::Error("Tool " + tool.registered_name() + " has no payload of its kind");
}

}  // namespace

base::Result<ToolResult> dispatch_tool(const Tool& tool, base::Json arguments,
                                       ToolRunContext context) {
  const base::Json& args = arguments;
  const PathToolPayload* path = tool.path_payload();
  const WorkDirPayload* wd = tool.work_dir_payload();
  // This switch is what makes the later *path and wd-> uses non-null. A kind that starts using
  // either payload in the second switch must also be listed here.
  switch (tool.kind) {
    case ToolKind::ListDirectory:
    case ToolKind::ReadFile:
    case ToolKind::WriteFile:
    case ToolKind::EditFile:
    case ToolKind::SearchCode:
    case ToolKind::CreateDirectory:
    case ToolKind::DeletePath:
    case ToolKind::CopyPath:
      if (!path) return missing_payload(tool);
      break;
    case ToolKind::RunCommand:
    case ToolKind::GitStatus:
    case ToolKind::GitDiff:
    case ToolKind::FindPath:
    case ToolKind::DesktopScreenshot:
    case ToolKind::SaveMemory:
      if (!wd) return missing_payload(tool);
      break;
    // Kinds that need no payload, and kinds whose payload is checked in their own case below, pass
    // straight through.
    default:
      break;
  }
  switch (tool.kind) {
    case ToolKind::ListDirectory:
      return list_directory_tool(args, *path);
    case ToolKind::ReadFile:
      return read_file_tool(args, *path);
    case ToolKind::WriteFile:
      return write_file_tool(args, *path);
    case ToolKind::EditFile:
      return edit_file_tool(args, *path);
    case ToolKind::RunCommand:
      // The context is moved in, so run_command holds the live-output sender for the length of its
      // call.
      return run_command_tool(args, wd->work_dir, std::move(context));
    case ToolKind::SearchCode:
      // search_code and find_path get only a raw pointer to the cancel flag. The context's shared
      // pointer keeps the flag alive until dispatch returns.
      return search_code_tool(args, *path, context.cancel.get());
    case ToolKind::GitStatus:
      return git_status_tool(args, wd->work_dir);
    case ToolKind::GitDiff:
      return git_diff_tool(args, wd->work_dir);
    case ToolKind::WebFetch:
      return web_fetch_tool(args);
    case ToolKind::WebSearch:
      return web_search_tool(args);
    case ToolKind::FindPath:
      return find_path_tool(args, wd->work_dir, context.cancel.get());
    case ToolKind::CreateDirectory:
      return create_directory_tool(args, *path);
    case ToolKind::DeletePath:
      return delete_path_tool(args, *path);
    case ToolKind::CopyPath:
      return copy_path_tool(args, *path);
    case ToolKind::UndoLastEdit:
      return undo_last_edit_tool(args);
    case ToolKind::RedoLastEdit:
      return redo_last_edit_tool(args);
    case ToolKind::DesktopScreenshot:
      return desktop_screenshot_tool(args, wd->work_dir);
    case ToolKind::DesktopClick:
      return desktop_click_tool(args);
    case ToolKind::DesktopType:
      return desktop_type_tool(args);
    case ToolKind::DesktopKey:
      return desktop_key_tool(args);
    case ToolKind::DesktopScroll:
      return desktop_scroll_tool(args);
    case ToolKind::DesktopHover:
      return desktop_hover_tool(args);
    case ToolKind::DesktopWindowList:
      return desktop_window_list_tool(args);
    case ToolKind::DesktopWindowAction:
      return desktop_window_action_tool(args);
    case ToolKind::DesktopBrowser: {
      const BrowserRunner* runner = tool.browser_runner();
      // Both a missing runner and a runner that tests false give a failed result rather than an
      // error value.
      if (!runner || !*runner)
        return tool_result_failure("Tool desktop_browser was registered without a browser");
      // The browser receives a copy of the shared cancel pointer, not a raw pointer, so it can
      // hold the flag beyond this frame.
      return (*runner)(args, context.cancel);
    }
    case ToolKind::DesktopAppLaunch:
      return desktop_app_launch_tool(args);
    case ToolKind::SaveSkill: {
      const SkillPayload* skill = tool.skill_payload();
      if (!skill) return missing_payload(tool);
      // A skill payload without a session reader is a failed result, while a missing skill payload
      // is an error value.
      if (!skill->read_log)
        return tool_result_failure("Tool save_skill was registered without a session reader");
      return save_skill_tool(args, skill->work_dir, skill->read_log);
    }
    case ToolKind::SaveMemory:
      return save_memory_tool(args, wd->work_dir);
    case ToolKind::TodoWrite: {
      const TodoStore* store = tool.todo_store();
      if (!store) return missing_payload(tool);
      return todo_write_tool(args, *store);
    }
    case ToolKind::Mcp: {
      const McpToolPayload* p = tool.mcp_payload();
      if (!p) return missing_payload(tool);
      return call_mcp(*p, args, context.cancel);
    }
    case ToolKind::Task: {
      const SubagentContextHandle* ctx = tool.subagent_context();
      if (!ctx) return missing_payload(tool);
      // The task executor receives the context by reference, unlike run_command, which takes
      // ownership of it.
      return run_task_tool(args, *ctx, context);
    }
  }
  // Reached only when tool.kind holds a value that matches none of the case labels above.
  return base::Error("Unknown tool kind");
}

base::Result<ToolResult> execute_tool(const Tool& tool, base::Json arguments,
                                      ToolRunContext context) {
  // The message joins the tool's registered name with the exception's what() text. Exceptions that
  // do not derive from std::exception are not caught here.
  try {
    return dispatch_tool(tool, std::move(arguments), std::move(context));
  } catch (const std::exception& e) {
    // An executor must not let an exception reach the caller's loop.
    return base::Error(std::string("Tool ") + tool.registered_name() + " failed: " + e.what());
  }
}

}  // namespace kavrin::tools
