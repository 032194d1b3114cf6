/*
 * Maps tool kinds to their fixed registered names and back, and builds Tool values by pairing a
 * kind with the payload its executor reads. The name table has 30 slots for 31 kinds, and slot 29
 * holds the Task name. Both lookups therefore special-case the MCP and Task kinds instead of
 * indexing straight by kind.
 */
#include "tools/tool.h"

namespace kavrin::tools {

std::string_view fixed_tool_name(ToolKind kind) {
  auto i = static_cast<size_t>(kind);
  if (kind == ToolKind::Mcp) return {};
  // Task is kind 30, but its name sits in slot 29, the slot the MCP kind leaves free.
  if (kind == ToolKind::Task) return TOOL_NAME_TABLE[29];
  // Guards the table bound for any value past the named kinds.
  return i < 29 ? TOOL_NAME_TABLE[i] : std::string_view{};
}

std::optional<ToolKind> tool_kind_from_name(std::string_view name) {
  // Only the first 29 slots map index to kind; letting slot 29 through would turn the Task name
  // into the MCP kind.
  for (size_t i = 0; i < 29; ++i)
    if (TOOL_NAME_TABLE[i] == name) return static_cast<ToolKind>(i);
  if (name == TOOL_NAME_TABLE[29]) return ToolKind::Task;
  return std::nullopt;
}

std::vector<std::filesystem::path> PathToolPayload::roots() const {
  std::vector<std::filesystem::path> r;
  r.reserve(1 + attached_dirs.size());
  // work_dir always comes first, so a root search tries it before any attached directory.
  r.push_back(work_dir);
  r.insert(r.end(), attached_dirs.begin(), attached_dirs.end());
  return r;
}

Tool Tool::path_tool(ToolKind kind, PathToolPayload payload) {
  return Tool{kind, std::move(payload)};
}
Tool Tool::work_dir_tool(ToolKind kind, std::filesystem::path work_dir) {
  return Tool{kind, WorkDirPayload{std::move(work_dir)}};
}
Tool Tool::plain(ToolKind kind) {
  return Tool{kind, std::monostate{}};
}
Tool Tool::todo_write(TodoStore store) {
  return Tool{ToolKind::TodoWrite, std::move(store)};
}
Tool Tool::mcp(McpToolPayload payload) {
  return Tool{ToolKind::Mcp, std::move(payload)};
}
Tool Tool::task(SubagentContextHandle context) {
  return Tool{ToolKind::Task, std::move(context)};
}
Tool Tool::browser(BrowserRunner runner) {
  return Tool{ToolKind::DesktopBrowser, std::move(runner)};
}

Tool Tool::save_skill(std::filesystem::path work_dir, SessionLogReader read_log) {
  return Tool{ToolKind::SaveSkill, SkillPayload{std::move(work_dir), std::move(read_log)}};
}

std::string Tool::registered_name() const {
  if (kind == ToolKind::Mcp) {
    const auto* p = mcp_payload();
    // A Mcp-kind tool whose payload is of another type registers under an empty name.
    return p ? p->name : std::string{};
  }
  return std::string(fixed_tool_name(kind));
}

}  // namespace kavrin::tools
