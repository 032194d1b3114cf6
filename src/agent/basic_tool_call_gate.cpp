/*
 * Runs one streamed tool call on behalf of the loop: it finds the tool, parses and cleans its
 * arguments, applies the permission policy, and asks the user when the policy and the allow rules
 * call for it. Only then does it execute the tool, with its live output relayed as events and the
 * run's interrupt flag as its cancel signal. Every refusal or failure along the way comes back as
 * a JSON object rather than a Result error, so the model reads it as the call's outcome.
 */
#include <string_view>
#include <variant>

#include "agent/tool_call_gate.h"
#include "gate/allow_rules.h"
#include "gate/confirmation.h"
#include "gate/output_relay.h"
#include "gate/tool_policy.h"
#include "tools/approval.h"
#include "tools/dispatch.h"
#include "tools/tool_result.h"

namespace kavrin::agent {

namespace {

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
    const tools::ToolRegistry& registry, const StreamedToolCall& call, const AgentHandles& handles,
    const std::optional<std::string>& hooks_dir) {
  const tools::Tool* tool = registry.find(call.name);
  // An unknown name is reported to the model as an `error` object; nothing is asked or run.
  if (!tool) return error_result("Unknown tool: " + call.name);

  base::Result<base::Json> parsed = base::parse_json(call.arguments);
  // Malformed argument JSON is reported with the parser's message, before any policy check.
  if (!parsed.ok()) return error_result("Invalid arguments: " + parsed.error().message());
  // Only the gate may widen a read beyond the work dir; whatever the model sent is removed.
  base::Json arguments = tools::strip_scoped_marker(parsed.value());

  std::optional<std::string_view> work_dir;
  if (hooks_dir) work_dir = *hooks_dir;
  // Holds the path of a read reaching outside the work dir, if any; with no hooks_dir the tool is
  // judged against no work dir.
  std::optional<std::string> outside =
      tools::outside_workspace_read_path(*tool, arguments, work_dir);

  // A deny needs no question: it returns `cancelled` with the rule's reason.
  gate::PermissionDecision decision = gate::check_tool_policy(call.name);
  if (auto* deny = std::get_if<gate::PolicyDeny>(&decision)) {
    return cancelled_result("denied by permission rules: " + deny->reason);
  }
  // An ask decision still runs without a question when the allow rules already cover this tool and
  // these arguments; any other decision goes straight to execution.
  if (std::holds_alternative<gate::PolicyAsk>(decision) &&
      gate::needs_confirmation(handles.allow_rules, *tool, arguments, work_dir)) {
    // A read outside the workspace is asked about by its path, in place of the tool's usual
    // approval prompt.
    std::string question = outside ? "Read outside workspace: " + *outside + "\nAllow?"
                                   : tools::approval_prompt_text(*tool, arguments);
    if (!gate::request_confirmation(handles.pending, handles.sink, call.id, call.name, question)) {
      return cancelled_result("User denied the operation.");
    }
  }
  // An approved (or allowed) read outside the work dir may leave the roots, and only then.
  if (outside && arguments.is_object()) arguments[tools::kScopedMarker] = true;

  tools::ToolRunContext context;
  context.live_output = gate::start_tool_output_relay(call.name, call.id, handles.sink);
  context.cancel = handles.interrupt;
  base::Result<tools::ToolResult> result =
      tools::execute_tool(*tool, std::move(arguments), std::move(context));
  // A failed execution keeps the error's full text for the model, again as an `error` object.
  if (!result.ok()) return error_result(result.error().full_text());
  return tools::tool_result_to_json(result.value());
}

}  // namespace kavrin::agent
