#include <array>
#include <string_view>
#include <variant>

#include "agent/tool_call_gate.h"
#include "gate/confirmation.h"
#include "gate/output_relay.h"
#include "gate/tool_policy.h"
#include "tools/approval.h"
#include "tools/dispatch.h"
#include "tools/tool_result.h"

namespace kavrin::agent {

namespace {

// Reads that stay inside the work dir and its attached dirs (the tools confine their paths
// there, and this gate never lets a read out), so they need no question.
bool is_contained_read(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kReads = {
      "read_file", "list_directory", "search_code", "find_path", "git_status", "git_diff"};
  for (auto r : kReads) {
    if (r == name) return true;
  }
  return false;
}

base::Json error_result(std::string text) {
  base::Json j = base::Json::object();
  j["error"] = std::move(text);
  return j;
}

base::Json cancelled_result(std::string message) {
  base::Json j = base::Json::object();
  j["cancelled"] = true;
  j["message"] = std::move(message);
  return j;
}

}  // namespace

base::Result<base::Json> BasicToolCallGate::execute_tool_with_confirmation(
    const tools::ToolRegistry& registry, const StreamedToolCall& call,
    const AgentHandles& handles, const std::optional<std::string>&) {
  const tools::Tool* tool = registry.find(call.name);
  if (!tool) return error_result("Unknown tool: " + call.name);

  base::Result<base::Json> parsed = base::parse_json(call.arguments);
  if (!parsed.ok()) return error_result("Invalid arguments: " + parsed.error().message());
  // Only the gate may widen a read beyond the work dir; whatever the model sent is removed.
  base::Json arguments = tools::strip_scoped_marker(parsed.value());

  gate::PermissionDecision decision = gate::check_tool_policy(call.name);
  if (auto* deny = std::get_if<gate::PolicyDeny>(&decision)) {
    return cancelled_result("denied by permission rules: " + deny->reason);
  }
  if (std::holds_alternative<gate::PolicyAsk>(decision) && !is_contained_read(call.name)) {
    std::string question = "Tool call: " + call.name + " " + base::dump_json(arguments) +
                           "\nAllow?";
    if (!gate::request_confirmation(handles.pending, handles.sink, call.id, call.name,
                                    question)) {
      return cancelled_result("User denied the operation.");
    }
  }

  tools::ToolRunContext context;
  context.live_output = gate::start_tool_output_relay(call.name, call.id, handles.sink);
  context.cancel = handles.interrupt;
  base::Result<tools::ToolResult> result =
      tools::execute_tool(*tool, std::move(arguments), std::move(context));
  if (!result.ok()) return error_result(result.error().full_text());
  return tools::tool_result_to_json(result.value());
}

}  // namespace kavrin::agent
