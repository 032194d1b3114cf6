// The closed set of tool kinds and the value the registry keeps for each registered tool: its
// kind and the payload its executor needs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "config/config_record.h"
#include "tools/browser_runner.h"
#include "tools/mcp_caller.h"
#include "tools/session_log_reader.h"

namespace kavrin::tools {

// The variant number is the position; dispatch, the registry and the gate switch on it.
enum class ToolKind : uint8_t {
  ListDirectory = 0,
  ReadFile = 1,
  WriteFile = 2,
  EditFile = 3,
  RunCommand = 4,
  SearchCode = 5,
  GitStatus = 6,
  GitDiff = 7,
  WebFetch = 8,
  WebSearch = 9,
  FindPath = 10,
  CreateDirectory = 11,
  DeletePath = 12,
  CopyPath = 13,
  UndoLastEdit = 14,
  RedoLastEdit = 15,
  DesktopScreenshot = 16,
  DesktopClick = 17,
  DesktopType = 18,
  DesktopKey = 19,
  DesktopScroll = 20,
  DesktopHover = 21,
  DesktopWindowList = 22,
  DesktopWindowAction = 23,
  DesktopBrowser = 24,
  DesktopAppLaunch = 25,
  SaveSkill = 26,
  SaveMemory = 27,
  TodoWrite = 28,
  Mcp = 29,
  Task = 30,
};

inline constexpr size_t TOOL_KIND_COUNT = 31;

// The fixed registered names, indexed by kind; the MCP kind (29) has none of its own and its
// slot holds "Task" so that the table lists the 30 fixed names in kind order.
inline constexpr std::array<std::string_view, 30> TOOL_NAME_TABLE = {
    "list_directory",      "read_file",
    "write_file",          "edit_file",
    "run_command",         "search_code",
    "git_status",          "git_diff",
    "web_fetch",           "web_search",
    "find_path",           "create_directory",
    "delete_path",         "copy_path",
    "undo_last_edit",      "redo_last_edit",
    "desktop_screenshot",  "desktop_click",
    "desktop_type",        "desktop_key",
    "desktop_scroll",      "desktop_hover",
    "desktop_window_list", "desktop_window_action",
    "desktop_browser",     "desktop_app_launch",
    "save_skill",          "save_memory",
    "TodoWrite",           "Task",
};

// Fixed name of a kind; empty for the MCP kind.
std::string_view fixed_tool_name(ToolKind kind);
// The kind of a fixed name; nullopt for any other name (MCP tools included).
std::optional<ToolKind> tool_kind_from_name(std::string_view name);

// Payload of the eight path tools. Roots of a call: work_dir, then attached_dirs in order.
struct PathToolPayload {
  std::filesystem::path work_dir;
  std::vector<std::filesystem::path> attached_dirs;

  std::vector<std::filesystem::path> roots() const;
  bool operator==(const PathToolPayload&) const = default;
};

struct WorkDirPayload {
  std::filesystem::path work_dir;
  bool operator==(const WorkDirPayload&) const = default;
};

// save_skill: the work dir, and the session store's reader of the log it turns into a skill.
struct SkillPayload {
  std::filesystem::path work_dir;
  SessionLogReader read_log;
};

struct McpToolPayload {
  std::string name;         // registered name
  std::string description;  // as the server listed it
  std::string tool_name;    // name on the server
  std::shared_ptr<const config::McpServerProfile> server;
  base::Json input_schema;
  McpToolCaller caller;  // the set-up's MCP client; every copy of the tool shares it
};

// The todo list shared by TodoWrite and the REPL.
struct TodoList;
using TodoStore = std::shared_ptr<TodoList>;

struct SubagentContext;
using SubagentContextHandle = std::shared_ptr<SubagentContext>;

using ToolPayload = std::variant<std::monostate, PathToolPayload, WorkDirPayload, McpToolPayload,
                                 TodoStore, SubagentContextHandle, BrowserRunner, SkillPayload>;

// One registered tool. Copies share the handles (todo store, sub-agent context, MCP server).
struct Tool {
  ToolKind kind = ToolKind::ListDirectory;
  ToolPayload payload;

  static Tool path_tool(ToolKind kind, PathToolPayload payload);
  static Tool work_dir_tool(ToolKind kind, std::filesystem::path work_dir);
  static Tool plain(ToolKind kind);
  static Tool todo_write(TodoStore store);
  static Tool mcp(McpToolPayload payload);
  static Tool task(SubagentContextHandle context);
  static Tool browser(BrowserRunner runner);
  static Tool save_skill(std::filesystem::path work_dir, SessionLogReader read_log);

  // Fixed name of the kind, or the MCP payload's name.
  std::string registered_name() const;

  // The payload when it is of this type; nullptr otherwise.
  const PathToolPayload* path_payload() const { return std::get_if<PathToolPayload>(&payload); }
  const WorkDirPayload* work_dir_payload() const { return std::get_if<WorkDirPayload>(&payload); }
  const McpToolPayload* mcp_payload() const { return std::get_if<McpToolPayload>(&payload); }
  const TodoStore* todo_store() const { return std::get_if<TodoStore>(&payload); }
  const SubagentContextHandle* subagent_context() const {
    return std::get_if<SubagentContextHandle>(&payload);
  }
  const BrowserRunner* browser_runner() const { return std::get_if<BrowserRunner>(&payload); }
  const SkillPayload* skill_payload() const { return std::get_if<SkillPayload>(&payload); }
};

}  // namespace kavrin::tools
