/*
 * Builds the table of tools a session offers and turns it into the definitions given to the model.
 * build_tool_registry registers each built-in kind with what it needs: path tools get the work dir
 * and the attached directories, work-dir tools only the work dir, and plain tools nothing.
 * register_mcp_tools then adds server tools under derived names, never displacing a name already
 * present. Tools are keyed by their registered name, and tool_definitions maps each one through
 * tool_definition and orders the result by name.
 */
#include "tools/registry.h"

#include <algorithm>

#include "tools/definitions.h"
#include "tools/todo.h"

namespace kavrin::tools {

void ToolRegistry::register_tool(Tool tool) {
  // The name is taken before the move on the next line, so it is never read from a moved-from
  // tool; insert_or_assign makes a later tool under the same name replace the earlier one.
  std::string name = tool.registered_name();
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

const Tool* ToolRegistry::find(std::string_view name) const {
  // The view is copied into a std::string for the lookup; nullptr tells the caller that no tool
  // has that name.
  auto it = tools_.find(std::string(name));
  return it == tools_.end() ? nullptr : &it->second;
}

void register_tool(ToolRegistry& registry, Tool tool) {
  registry.register_tool(std::move(tool));
}

ToolRegistry build_tool_registry(const std::filesystem::path& work_dir,
                                 const std::vector<std::filesystem::path>& attached_dirs,
                                 TodoStore store) {
  ToolRegistry r;
  // Each path tool gets its own PathToolPayload built from the same work dir and attached
  // directories, so path tools share one set of roots with the work dir first.
  auto path_tool = [&](ToolKind k) {
    r.register_tool(Tool::path_tool(k, PathToolPayload{work_dir, attached_dirs}));
  };
  auto work_dir_tool = [&](ToolKind k) { r.register_tool(Tool::work_dir_tool(k, work_dir)); };
  for (ToolKind k :
       {ToolKind::ListDirectory, ToolKind::ReadFile, ToolKind::WriteFile, ToolKind::EditFile,
        ToolKind::SearchCode, ToolKind::CreateDirectory, ToolKind::DeletePath, ToolKind::CopyPath})
    path_tool(k);
  for (ToolKind k : {ToolKind::RunCommand, ToolKind::GitStatus, ToolKind::GitDiff,
                     ToolKind::FindPath, ToolKind::DesktopScreenshot, ToolKind::SaveMemory})
    work_dir_tool(k);
  // Without the session store's reader until the run set-up gives it one.
  r.register_tool(Tool::save_skill(work_dir, {}));
  for (ToolKind k :
       {ToolKind::WebFetch, ToolKind::WebSearch, ToolKind::UndoLastEdit, ToolKind::RedoLastEdit,
        ToolKind::DesktopClick, ToolKind::DesktopType, ToolKind::DesktopKey,
        ToolKind::DesktopScroll, ToolKind::DesktopHover, ToolKind::DesktopWindowList,
        ToolKind::DesktopWindowAction, ToolKind::DesktopBrowser, ToolKind::DesktopAppLaunch})
    r.register_tool(Tool::plain(k));
  r.register_tool(Tool::todo_write(std::move(store)));
  return r;
}

ToolRegistry build_default_tool_registry(const std::filesystem::path& work_dir) {
  return build_tool_registry(work_dir, {}, make_todo_store());
}

void register_mcp_tools(ToolRegistry& registry, const std::vector<McpToolInfo>& tools,
                        const std::vector<config::McpServerProfile>& servers,
                        const McpToolCaller& caller) {
  for (const auto& info : tools) {
    auto server = std::find_if(servers.begin(), servers.end(),
                               [&](const auto& s) { return s.id == info.server_id; });
    // A tool whose server is not among the profiles is skipped rather than registered without one.
    if (server == servers.end()) continue;
    std::string name = mcp_tool_name(info.server_id, info.tool_name);
    // Unlike register_tool, an existing name wins here: a built-in or an earlier server tool with
    // the same derived name keeps its place.
    if (registry.contains(name)) continue;
    McpToolPayload p;
    p.name = std::move(name);
    p.description = info.description;
    p.tool_name = info.tool_name;
    // Each tool holds its own shared copy of the server profile, so it does not depend on the
    // lifetime of `servers`.
    p.server = std::make_shared<const config::McpServerProfile>(*server);
    p.input_schema = info.input_schema;
    p.caller = caller;
    registry.register_tool(Tool::mcp(std::move(p)));
  }
}

ToolDefinition tool_definition(const Tool& tool) {
  switch (tool.kind) {
    case ToolKind::ListDirectory:
      return list_directory_tool_definition();
    case ToolKind::ReadFile:
      return read_file_tool_definition();
    case ToolKind::WriteFile:
      return write_file_tool_definition();
    case ToolKind::EditFile:
      return edit_file_tool_definition();
    case ToolKind::RunCommand:
      return run_command_tool_definition();
    case ToolKind::SearchCode:
      return search_code_tool_definition();
    case ToolKind::GitStatus:
      return git_status_tool_definition();
    case ToolKind::GitDiff:
      return git_diff_tool_definition();
    case ToolKind::WebFetch:
      return web_fetch_tool_definition();
    case ToolKind::WebSearch:
      return web_search_tool_definition();
    case ToolKind::FindPath:
      return find_path_tool_definition();
    case ToolKind::CreateDirectory:
      return create_directory_tool_definition();
    case ToolKind::DeletePath:
      return delete_path_tool_definition();
    case ToolKind::CopyPath:
      return copy_path_tool_definition();
    case ToolKind::UndoLastEdit:
      return undo_last_edit_tool_definition();
    case ToolKind::RedoLastEdit:
      return redo_last_edit_tool_definition();
    case ToolKind::DesktopScreenshot:
      return desktop_screenshot_tool_definition();
    case ToolKind::DesktopClick:
      return desktop_click_tool_definition();
    case ToolKind::DesktopType:
      return desktop_type_tool_definition();
    case ToolKind::DesktopKey:
      return desktop_key_tool_definition();
    case ToolKind::DesktopScroll:
      return desktop_scroll_tool_definition();
    case ToolKind::DesktopHover:
      return desktop_hover_tool_definition();
    case ToolKind::DesktopWindowList:
      return desktop_window_list_tool_definition();
    case ToolKind::DesktopWindowAction:
      return desktop_window_action_tool_definition();
    case ToolKind::DesktopBrowser:
      return desktop_browser_tool_definition();
    case ToolKind::DesktopAppLaunch:
      return desktop_app_launch_tool_definition();
    case ToolKind::SaveSkill:
      return save_skill_tool_definition();
    case ToolKind::SaveMemory:
      return save_memory_tool_definition();
    case ToolKind::TodoWrite:
      return todo_write_tool_definition();
    case ToolKind::Mcp: {
      const McpToolPayload* p = tool.mcp_payload();
      // An Mcp tool without its payload yields an empty definition rather than failing.
      if (!p) return ToolDefinition{};
      return mcp_tool_definition(*p);
    }
    case ToolKind::Task:
      return task_tool_definition();
  }
  // Reached only for a kind value outside the listed cases.
  return ToolDefinition{};
}

std::vector<ToolDefinition> tool_definitions(const ToolRegistry& registry) {
  std::vector<ToolDefinition> defs;
  defs.reserve(registry.size());
  for (const auto& [name, tool] : registry) defs.push_back(tool_definition(tool));
  // Sorting by definition name gives an order that does not depend on the map's iteration order;
  // stable_sort keeps equal names, such as empty definitions, in iteration order.
  std::stable_sort(defs.begin(), defs.end(), [](const ToolDefinition& a, const ToolDefinition& b) {
    return a.name < b.name;
  });
  return defs;
}

}  // namespace kavrin::tools
