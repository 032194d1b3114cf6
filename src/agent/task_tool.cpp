/*
 * Implements the Task tool. run_task checks the arguments, takes a nesting place on the shared
 * sub-agent context, and picks the role, model and tool list. It then builds the prompt and
 * conversation, runs run_subagent_loop, and reports the outcome as start and done events,
 * SubagentStop hooks and a tool result. TaskToolServices lets callers replace the stream, base
 * prompt, conversation factory and stop hooks. task_runner builds the services once behind a
 * shared pointer.
 */
#include "agent/task_tool.h"

#include <exception>

#include "agent/conversation_services.h"
#include "agent/subagent_loop.h"
#include "base/path_text.h"
#include "context/system_prompt.h"
#include "gate/hook_runner.h"
#include "gate/hooks_file.h"

namespace kavrin::agent {

namespace {

// Holds one of the context's places from the check to the end of the call, whatever way the
// call ends.
class DepthPlace {
 public:
  // fetch_add returns the old count, so taken_ is this call's own place. With depth 0, the first
  // call takes place 1.
  explicit DepthPlace(tools::SubagentContext& context) : context_(context) {
    taken_ = context_.depth.fetch_add(1) + 1;
  }
  // Gives the place back on every exit path, including the depth-check return and any exception
  // leaving run_task.
  ~DepthPlace() { context_.depth.fetch_sub(1); }
  DepthPlace(const DepthPlace&) = delete;
  DepthPlace& operator=(const DepthPlace&) = delete;
  uint32_t taken() const { return taken_; }

 private:
  tools::SubagentContext& context_;
  uint32_t taken_ = 0;
};

// Non-object arguments, missing keys and non-string values all read as absent.
std::optional<std::string> string_member(const base::Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// SubagentStop: hooks read afresh for the work dir; the outcome cannot change the result.
void run_subagent_stop_hooks(const std::optional<std::string>& work_dir, const std::string& role,
                             bool success, const std::string& summary,
                             const std::shared_ptr<const std::atomic<bool>>& interrupt) {
  std::optional<std::filesystem::path> dir;
  // An empty work dir is treated like no work dir.
  if (work_dir && !work_dir->empty()) dir = base::path_from_text(*work_dir);
  gate::LoadedHooks hooks = gate::load_hooks(dir);
  if (!hooks.has(gate::HookEvent::SubagentStop)) return;
  base::Json extra = base::Json::object();
  extra["subagent"] = role;
  extra["success"] = success;
  extra["summary"] = summary;
  gate::HookRunOptions options;
  options.interrupt = interrupt;
  (void)gate::run_hook_command(gate::HookEvent::SubagentStop, hooks, "subagent", std::nullopt,
                               extra, options);
}

void send(const std::optional<base::Sender<events::AgentEvent>>& sender, events::AgentEvent ev) {
  // The send result is ignored, so an undeliverable event never changes the call's outcome.
  if (sender) (void)sender->send(std::move(ev));
}

tools::ToolResult run_task(const tools::SubagentContextHandle& handle, const base::Json& arguments,
                           const tools::ToolRunContext& run, const TaskToolServices& services) {
  std::string description = string_member(arguments, "description").value_or("");
  std::optional<std::string> prompt = string_member(arguments, "prompt");
  // An absent or empty prompt fails before a place is taken, so it never counts against max_depth.
  if (!prompt || prompt->empty()) return tools::tool_result_failure(kTaskMissingPromptText);
  if (!handle) return tools::tool_result_failure("Task tool has no sub-agent context");
  tools::SubagentContext& context = *handle;
  std::optional<std::string> subagent_type = string_member(arguments, "subagent_type");

  DepthPlace place(context);
  // The check follows the increment, so concurrent calls each judge their own place. With
  // max_depth 1, a second simultaneous call takes place 2 and fails, and its destructor then
  // releases that place.
  if (place.taken() > context.max_depth) {
    return tools::tool_result_failure("子代理嵌套深度已达上限 " + std::to_string(place.taken()) +
                                      "/" + std::to_string(context.max_depth) +
                                      "（子代理不支持再委派 Task）");
  }

  // Sender and key are read into locals once, at the start of the call.
  std::optional<base::Sender<events::AgentEvent>> sender = context.event_sender_copy();
  std::string api_key = context.api_key_copy();

  const tools::AgentDefinition* definition = nullptr;
  if (subagent_type) {
    // The first definition with a matching name wins. An unknown or absent type gives the general
    // role, the context's model and every tool but Task.
    for (const auto& d : context.agents) {
      if (d.name == *subagent_type) {
        definition = &d;
        break;
      }
    }
  }
  std::string role = definition ? definition->name : kGeneralSubagentName;
  // A definition's model overrides the context's only when it is set.
  std::string model = definition && definition->model ? *definition->model : context.model;

  tools::AgentDefinition every_tool;  // no whitelist: every tool but Task
  tools::ToolRegistry registry =
      subagent_tool_list(definition ? *definition : every_tool, context.registry);
  std::vector<std::string> tool_names;
  // Names come from the trimmed registry, so the start event lists exactly the tools the sub-agent
  // may call.
  for (const auto& def : tools::tool_definitions(registry)) tool_names.push_back(def.name);

  // "." replaces a missing work dir only for the prompt. The loop and hooks still get
  // context.work_dir as it is.
  std::string work_dir_text = context.work_dir.value_or(".");
  // The sub-agent's own tool list shows in its prompt; no skill is active.
  std::string base_prompt = services.base_prompt
                                ? services.base_prompt(work_dir_text, registry)
                                : context::build_system_prompt(base::path_from_text(work_dir_text),
                                                               registry, std::nullopt);
  std::string system_prompt = subagent_system_prompt(base_prompt, definition);

  // The start event goes out before the loop runs, so a front end sees the sub-agent even when the
  // loop fails.
  send(sender, events::SubagentStartEvent{role, description, tool_names});

  std::unique_ptr<ContextServices> conversation;
  if (services.new_conversation) conversation = services.new_conversation(system_prompt);
  // Covers both a missing factory and a factory that returns null.
  if (!conversation) {
    conversation =
        std::make_unique<ConversationServices>(context::new_conversation_context(system_prompt));
  }
  conversation->messages().push_back(llm::Message::user(*prompt));

  SubagentLoopLinks links;
  links.parent = context.parent_copy();
  // run_subagent_loop prefers this flag over the parent's. When it is null, the parent's flag is
  // used.
  links.interrupt = run.cancel;
  links.stream = services.stream;
  links.role = role;
  base::Result<events::AgentRunResult> outcome = base::Error("sub-agent did not run");
  // Only std::exception is caught here. It becomes a failed outcome, so the done event and stop
  // hooks still run.
  try {
    outcome = run_subagent_loop(context.work_dir, context.base_url, model, api_key,
                                context.max_iterations, *conversation, registry, sender, links);
  } catch (const std::exception& e) {
    outcome = base::Error(std::string("sub-agent failed: ") + e.what());
  }

  // Stop hooks run after the done event for both outcomes. An injected subagent_stop replaces the
  // hooks-file lookup entirely.
  auto stop_hooks = [&](bool success, const std::string& summary) {
    if (services.subagent_stop) {
      services.subagent_stop(context.work_dir, role, success, summary);
    } else {
      run_subagent_stop_hooks(context.work_dir, role, success, summary, run.cancel);
    }
  };
  if (outcome.ok()) {
    const events::AgentRunResult& r = outcome.value();
    // For example, 3 iterations with 1200 input and 300 output tokens give a summary naming 3
    // rounds and 1500 tokens, followed by the description.
    std::string summary = "子代理完成（" + std::to_string(r.iterations) + " 轮，" +
                          std::to_string(r.input_tokens + r.output_tokens) + " tokens）：" +
                          description;
    send(sender, events::SubagentDoneEvent{role, true, summary});
    stop_hooks(true, summary);
    // The tool output carries the sub-agent's final response. The summary goes only to the event
    // and hooks.
    return tools::tool_result_success("子代理执行完成。\n\n返回结果：\n" + r.response);
  }
  const base::Error& error = outcome.error();
  // The event and hooks get the short message, while the tool result carries full_text.
  send(sender, events::SubagentDoneEvent{role, false, error.message()});
  stop_hooks(false, error.message());
  return tools::tool_result_failure("子代理执行失败：" + error.full_text());
}

}  // namespace

tools::ToolRegistry subagent_tool_list(const tools::AgentDefinition& definition,
                                       const tools::ToolRegistry& registry) {
  tools::ToolRegistry out;
  // Without a list, every tool except Task is copied, in the registry's iteration order.
  if (!definition.tools) {
    for (const auto& [name, tool] : registry) {
      if (tool.kind != tools::ToolKind::Task) out.register_tool(tool);
    }
    return out;
  }
  // With a list, the list order is kept and names the registry lacks are skipped. A listed Task is
  // dropped as well, so neither branch yields a registry holding Task.
  for (const auto& name : *definition.tools) {
    const tools::Tool* tool = registry.find(name);
    if (tool && tool->kind != tools::ToolKind::Task) out.register_tool(*tool);
  }
  return out;
}

std::string subagent_system_prompt(const std::string& base_prompt,
                                   const tools::AgentDefinition* definition) {
  // Without a definition, the base prompt is returned unchanged. An empty description or empty
  // instructions get fixed placeholder texts.
  if (!definition) return base_prompt;
  return base_prompt + "\n\n## 子代理角色：" + definition->name + "\n" +
         (definition->description.empty() ? "（无描述）" : definition->description) +
         "\n\n## 角色指令\n" +
         (definition->system_prompt.empty() ? "按基础规则执行委派任务。"
                                            : definition->system_prompt);
}

tools::ToolResult task_tool(const tools::SubagentContextHandle& context,
                            const base::Json& arguments, const tools::ToolRunContext& run,
                            const TaskToolServices& services) {
  return run_task(context, arguments, run, services);
}

tools::TaskRunner task_runner(TaskToolServices services) {
  auto shared = std::make_shared<const TaskToolServices>(std::move(services));
  // The closure captures only the shared pointer, so every copy of the runner uses the one
  // services object.
  return [shared](const base::Json& arguments, const tools::SubagentContextHandle& context,
                  const tools::ToolRunContext& run) -> base::Result<tools::ToolResult> {
    // run_task reports failures inside the ToolResult, which becomes the value of the returned
    // Result.
    return task_tool(context, arguments, run, *shared);
  };
}

}  // namespace kavrin::agent
