// The sub-agent loop: the turn loop run for a Task call. It has its own conversation, tool
// list and model; its events go to the optional sender lent by the Task tool, nothing is
// persisted, and the tool output its commands stream is not shown. Its tool calls take the
// parent's road: the parent's gate with the parent's handles, so a question the parent would
// ask is asked the same way (refused where nobody can answer), and the parent's interrupt
// flag stops it at the start of an iteration or while a reply streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_loop.h"
#include "agent/context_services.h"
#include "agent/hooked_tool_gate.h"
#include "agent/model_request.h"
#include "agent/subagent_parent.h"
#include "base/channel.h"
#include "base/error.h"
#include "events/agent_event.h"
#include "events/run_record.h"
#include "tools/registry.h"

namespace kavrin::agent {

struct SubagentLoopLinks {
  // The parent's road; null: the event gate with nobody to answer, so a question is refused.
  std::shared_ptr<const SubagentParent> parent;
  // The flag that stops the run; null: the parent's, else none.
  std::shared_ptr<const std::atomic<bool>> interrupt;
  StreamFunction stream;  // none: llm::stream_llm_request
  // The sub-agent's type, named in the questions its calls ask on the terminal.
  std::string role;
};

base::Result<events::AgentRunResult> run_subagent_loop(
    const std::optional<std::string>& work_dir, const std::string& api_base,
    const std::string& model, const std::string& api_key, uint64_t max_iterations,
    ContextServices& conversation, const tools::ToolRegistry& registry,
    std::optional<base::Sender<events::AgentEvent>> events, const SubagentLoopLinks& links = {});

// The gate of a sub-agent's calls: each call goes to the parent's gate with the parent's
// handles (the sub-agent's interrupt flag in place of the parent's, no flusher).
class SubagentToolCallGate final : public ToolCallGate {
 public:
  SubagentToolCallGate(std::shared_ptr<const SubagentParent> parent,
                       std::shared_ptr<std::atomic<bool>> interrupt, std::string role = {});

  base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry& registry, const StreamedToolCall& call,
      const AgentHandles& handles, const std::optional<std::string>& hooks_dir) override;
  void run_tool_failure_hooks(const std::optional<std::string>& hooks_dir,
                              const std::string& tool_name, const std::string& arguments_text,
                              const base::Json& result, const std::string& error_text,
                              const AgentHandles& handles) override;
  gate::HookOutcome run_pre_compact_hook(const std::optional<std::string>& hooks_dir,
                                         uint64_t message_count, uint64_t estimated_tokens,
                                         const AgentHandles& handles) override;

 private:
  ToolCallGate& gate();

  std::shared_ptr<const SubagentParent> parent_;
  AgentHandles handles_;
  std::unique_ptr<ToolCallGate> fallback_;
};

}  // namespace kavrin::agent
