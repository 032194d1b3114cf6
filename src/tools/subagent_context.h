// State shared by the Task tool and the sub-agents it starts: one value per session, held
// through handles (the registry's Task entry, the front end).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "events/agent_event.h"
#include "tools/registry.h"
#include "tools/task_runner.h"

namespace kavrin::agent {
// What the parent's front end lends its sub-agents: the tool-call road of its own calls (the
// gate with its confirmation handles or console approval policy, allow rules and hooks) and
// its interrupt flag. Defined by the agent area; the tools only hold it.
struct SubagentParent;
}  // namespace kavrin::agent

namespace kavrin::tools {

// One sub-agent definition (a `.md` file under an `agents` directory).
struct AgentDefinition {
  std::string name;
  std::string description;
  std::optional<std::string> model;
  std::optional<std::vector<std::string>> tools;
  std::string system_prompt;

  bool operator==(const AgentDefinition&) const = default;
};

inline constexpr uint32_t SUBAGENT_DEPTH_LIMIT = 2;

struct SubagentContext {
  std::string base_url;
  std::string model;
  uint64_t max_iterations = 0;
  std::optional<std::string> work_dir;
  ToolRegistry registry;  // copy of the session registry taken when the context was made
  std::vector<AgentDefinition> agents;
  std::atomic<uint32_t> depth{0};
  uint32_t max_depth = SUBAGENT_DEPTH_LIMIT;
  TaskRunner runner;  // carries out the Task calls of this context

  // A copy of the API key, taken under its lock.
  std::string api_key_copy() const;
  void set_api_key(std::string key);
  // A copy of the sub-agent event sender, when one is set.
  std::optional<base::Sender<events::AgentEvent>> event_sender_copy() const;
  // The parent's road for the sub-agents' tool calls, when a front end installed one.
  std::shared_ptr<const agent::SubagentParent> parent_copy() const;

 private:
  friend void set_subagent_event_sender(const SubagentContextHandle&,
                                        base::Sender<events::AgentEvent>);
  friend void set_subagent_parent(const SubagentContextHandle&,
                                  std::shared_ptr<const agent::SubagentParent>);
  friend SubagentContextHandle new_subagent_context(std::string, std::string, std::string, uint64_t,
                                                    std::optional<std::string>, const ToolRegistry&,
                                                    std::vector<AgentDefinition>, TaskRunner);
  mutable std::mutex api_key_mu_;
  std::string api_key_;
  mutable std::mutex event_sender_mu_;
  std::optional<base::Sender<events::AgentEvent>> event_sender_;
  mutable std::mutex parent_mu_;
  std::shared_ptr<const agent::SubagentParent> parent_;
};

SubagentContextHandle new_subagent_context(std::string base_url, std::string model,
                                           std::string api_key, uint64_t max_iterations,
                                           std::optional<std::string> work_dir,
                                           const ToolRegistry& registry,
                                           std::vector<AgentDefinition> agents, TaskRunner runner);

// Replaces the sender the context holds (the one held before is dropped).
void set_subagent_event_sender(const SubagentContextHandle& context,
                               base::Sender<events::AgentEvent> sender);

// Installs what the parent lends its sub-agents (replacing an earlier one; null removes it).
// Without it a sub-agent's question has nobody to answer it and the call is refused.
void set_subagent_parent(const SubagentContextHandle& context,
                         std::shared_ptr<const agent::SubagentParent> parent);

}  // namespace kavrin::tools
