// The policy decision for one tool call, from its registered name and the permission settings.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "gate/permission_settings.h"

namespace kavrin::gate {

struct PolicyAllow {
  bool operator==(const PolicyAllow&) const = default;
};
struct PolicyDeny {
  std::string reason;
  bool operator==(const PolicyDeny&) const = default;
};
struct PolicyAsk {
  bool operator==(const PolicyAsk&) const = default;
};
using PermissionDecision = std::variant<PolicyAllow, PolicyDeny, PolicyAsk>;

// On a fresh snapshot of the process-wide settings.
PermissionDecision check_tool_policy(std::string_view tool_name);
// The same decision on given settings.
PermissionDecision decide_tool_policy(const PermissionSettings& settings,
                                      std::string_view tool_name);

// The read-only tools that plan mode lets run.
bool is_plan_mode_tool(std::string_view tool_name);

// Whether a read outside the work dir may run without a question under these settings. Only
// bypass waives it: plan mode and the whitelist let read_file and web_fetch run unasked, so a
// waived outside read could be sent anywhere.
bool policy_waives_outside_read(const PermissionSettings& settings);

}  // namespace kavrin::gate
