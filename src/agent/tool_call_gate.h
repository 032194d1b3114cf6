// The loop's way to the tool-call gate: every allowed tool call goes through execute(), the
// failure hooks after a failed call, and the pre-compaction hooks before a compaction. The
// product's gates are in hooked_tool_gate.h; tests may put a recording double in their place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/agent_handles.h"
#include "agent/collected_reply.h"
#include "base/error.h"
#include "base/json.h"
#include "gate/hook_runner.h"
#include "tools/registry.h"

namespace kavrin::agent {

class ToolCallGate {
 public:
  virtual ~ToolCallGate() = default;

  // The call's raw result: refusals and execution errors are result values. An error ends
  // the turn (a fault of the gate itself).
  virtual base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry& registry, const StreamedToolCall& call,
      const AgentHandles& handles, const std::optional<std::string>& hooks_dir) = 0;

  // The PostToolUseFailure hooks of a failed call; their outcome is ignored. The handles'
  // interrupt flag cuts them short.
  virtual void run_tool_failure_hooks(const std::optional<std::string>& hooks_dir,
                                      const std::string& tool_name,
                                      const std::string& arguments_text, const base::Json& result,
                                      const std::string& error_text,
                                      const AgentHandles& handles) = 0;

  // The PreCompact hooks; the compaction goes on only when they passed (a veto, or a stop that
  // cut them short, ends it). The handles' interrupt flag cuts them short.
  virtual gate::HookOutcome run_pre_compact_hook(const std::optional<std::string>& hooks_dir,
                                                 uint64_t message_count, uint64_t estimated_tokens,
                                                 const AgentHandles& handles) = 0;
};

}  // namespace kavrin::agent
