// The tool-call gate with hooks, as the loop reaches it: the event variant (questions as
// confirm_request events answered through the confirmation table) for the json and stream-json
// runs, the console variant (questions asked at the terminal) for the text run and its
// sub-agents, and the hook steps that every variant shares (failure hooks, pre-compaction hook).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/tool_call_gate.h"
#include "gate/tool_gate.h"

namespace kavrin::agent {

// The PostToolUseFailure hooks of a failed call, read anew from the global hooks file and,
// with a hooks dir, the workspace one. Their outcome is ignored; `interrupt` cuts them short.
void run_failure_hooks(const std::optional<std::string>& hooks_dir, const std::string& tool_name,
                       const std::string& arguments_text, const base::Json& result,
                       const std::string& error_text,
                       std::shared_ptr<const std::atomic<bool>> interrupt);
// The PreCompact hooks (a pass without a hooks dir); `interrupt` cuts them short.
gate::HookOutcome run_pre_compaction_hooks(const std::optional<std::string>& hooks_dir,
                                           uint64_t message_count, uint64_t estimated_tokens,
                                           std::shared_ptr<const std::atomic<bool>> interrupt);

// The hook steps every product gate shares; a variant adds only how a call is carried.
class HookedToolCallGate : public ToolCallGate {
 public:
  void run_tool_failure_hooks(const std::optional<std::string>& hooks_dir,
                              const std::string& tool_name, const std::string& arguments_text,
                              const base::Json& result, const std::string& error_text,
                              const AgentHandles& handles) override {
    run_failure_hooks(hooks_dir, tool_name, arguments_text, result, error_text, handles.interrupt);
  }
  gate::HookOutcome run_pre_compact_hook(const std::optional<std::string>& hooks_dir,
                                         uint64_t message_count, uint64_t estimated_tokens,
                                         const AgentHandles& handles) override {
    return run_pre_compaction_hooks(hooks_dir, message_count, estimated_tokens, handles.interrupt);
  }
};

class EventToolCallGate final : public HookedToolCallGate {
 public:
  explicit EventToolCallGate(gate::GateLimits limits = {}) : limits_(limits) {}

  base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry& registry, const StreamedToolCall& call,
      const AgentHandles& handles, const std::optional<std::string>& hooks_dir) override;

 private:
  gate::GateLimits limits_;
};

// Questions go to the person at the terminal through `ask`; live command output is not shown,
// the tool line carries the summary.
class ConsoleToolCallGate final : public HookedToolCallGate {
 public:
  ConsoleToolCallGate(gate::ConsoleApprovalPolicy policy, std::function<bool(std::string_view)> ask)
      : policy_(std::move(policy)), ask_(std::move(ask)) {}

  base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry& registry, const StreamedToolCall& call,
      const AgentHandles& handles, const std::optional<std::string>& hooks_dir) override;

 private:
  gate::ConsoleApprovalPolicy policy_;
  std::function<bool(std::string_view)> ask_;
};

}  // namespace kavrin::agent
