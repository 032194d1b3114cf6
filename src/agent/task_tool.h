// The Task tool: hands a self-contained job to a sub-agent with its own conversation, role,
// model and tools, and returns the sub-agent's answer as the tool's output. At most
// `max_depth` calls run at once per context; a sub-agent never gets Task itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/context_services.h"
#include "agent/model_request.h"
#include "base/json.h"
#include "tools/dispatch.h"
#include "tools/registry.h"
#include "tools/subagent_context.h"
#include "tools/task_runner.h"
#include "tools/tool_result.h"

namespace kavrin::agent {

inline constexpr const char* kTaskMissingPromptText =
    "Task 工具缺少必填参数 `prompt`（子代理任务指令）";
inline constexpr const char* kGeneralSubagentName = "general";

// The neighbours a Task call uses; empty members take the built-in ones.
struct TaskToolServices {
  StreamFunction stream;  // none: llm::stream_llm_request
  // The base system prompt for the work dir ("." when the context has none) and the
  // sub-agent's tools; none: context::build_system_prompt without a skill.
  std::function<std::string(const std::string& work_dir, const tools::ToolRegistry& registry)>
      base_prompt;
  // A fresh conversation holding only the system prompt; none: a plain message list.
  std::function<std::unique_ptr<ContextServices>(std::string system_prompt)> new_conversation;
  // In place of the SubagentStop hooks; none: the hooks files of the work dir (session id
  // "subagent", members "subagent", "success", "summary").
  std::function<void(const std::optional<std::string>& work_dir, const std::string& role,
                     bool success, const std::string& summary)>
      subagent_stop;
};

// One Task call. Never an error: every failure is a result with success false. `run.cancel`
// (the parent's interrupt flag, when the caller passed one) stops the sub-agent.
tools::ToolResult task_tool(const tools::SubagentContextHandle& context,
                            const base::Json& arguments, const tools::ToolRunContext& run = {},
                            const TaskToolServices& services = {});

// A registry of copies of the listed tools (in list order; unknown names skipped, a name twice
// gives one entry; an empty list gives no tools), or of every tool when the definition has no
// list. Task itself is never copied.
tools::ToolRegistry subagent_tool_list(const tools::AgentDefinition& definition,
                                       const tools::ToolRegistry& registry);

// "{base}\n\n## 子代理角色：{name}\n{description}\n\n## 角色指令\n{system_prompt}".
std::string subagent_system_prompt(const std::string& base_prompt,
                                   const tools::AgentDefinition* definition);

// task_tool with `services`, as the runner a sub-agent context is built with.
tools::TaskRunner task_runner(TaskToolServices services = {});

}  // namespace kavrin::agent
