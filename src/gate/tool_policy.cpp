/*
 * Decides from the permission settings whether a call to a named tool is allowed, denied with a
 * reason, or left to a question. decide_tool_policy keeps a fixed order: the disallow list, then a
 * non-empty whitelist, then the mode. check_tool_policy takes a fresh snapshot of the process-wide
 * settings for each call.
 */
#include "gate/tool_policy.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace kavrin::gate {

using base::join;

namespace {

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

bool is_plan_mode_tool(std::string_view tool_name) {
  static constexpr std::array<std::string_view, 7> kReadOnly = {
      "read_file", "find_path",   "web_fetch",     "git_status",
      "git_diff",  "search_code", "list_directory"};
  return std::find(kReadOnly.begin(), kReadOnly.end(), tool_name) != kReadOnly.end();
}

// Order matters: a tool on both lists is denied, and a non-empty whitelist decides alone, so the
// mode is never consulted. For example, allowed ["read_file"] in bypass mode still denies
// "write_file", and the reason lists the whitelist joined with ", ".
PermissionDecision decide_tool_policy(const PermissionSettings& s, std::string_view name) {
  std::string n(name);
  if (contains(s.disallowed_tools, name)) return PolicyDeny{"tool `" + n + "` is disallowed"};
  if (!s.allowed_tools.empty()) {
    if (contains(s.allowed_tools, name)) return PolicyAllow{};
    return PolicyDeny{"tool `" + n + "` 不在白名单（--allowed-tools 只允许 " +
                      join(s.allowed_tools, ", ") + "）"};
  }
  switch (s.mode) {
    case PermissionMode::Bypass:
      return PolicyAllow{};
    case PermissionMode::Plan:
      if (is_plan_mode_tool(name)) return PolicyAllow{};
      return PolicyDeny{"plan 模式只允许只读工具（`" + n + "` 被拒绝）"};
    case PermissionMode::AcceptEdits:
      // A copy over an existing file is a write too.
      if (name == "edit_file" || name == "write_file" || name == "copy_path") return PolicyAllow{};
      return PolicyAsk{};
    case PermissionMode::Default:
      return PolicyAsk{};
  }
  // Reached only for a mode value outside the listed cases, which is asked about.
  return PolicyAsk{};
}

bool policy_waives_outside_read(const PermissionSettings& settings) {
  return settings.mode == PermissionMode::Bypass;
}

PermissionDecision check_tool_policy(std::string_view tool_name) {
  return decide_tool_policy(permission_settings_snapshot(), tool_name);
}

}  // namespace kavrin::gate
