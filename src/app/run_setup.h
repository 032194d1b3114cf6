// The one run set-up: what every front end (the one-shot roads, the interactive chat, suite and
// agent runs) builds before its first turn, from inputs the front end states explicitly. Tool
// services are handed down as values here, so a road cannot forget one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/context_services.h"
#include "base/error.h"
#include "config/config_record.h"
#include "config/workspace_settings.h"
#include "context/system_prompt.h"
#include "gate/allow_rules.h"
#include "gate/permission_settings.h"
#include "tools/registry.h"
#include "tools/tool.h"
#include "tools/tool_services.h"

namespace kavrin::app {

struct RunSetupInputs {
  // The configuration as the front end loaded it (with its environment overrides).
  config::KavrinConfig config;
  std::string work_dir;
  // The work dir's `.kavrin/settings.json`, read at start-up.
  config::WorkspaceSettings workspace;
  // The front end's model choice (-m, `chat -m`, `--setting model=`); none: the workspace's,
  // else the configuration's.
  std::optional<std::string> model;
  // --max-turns; none: the configuration's max_iterations.
  std::optional<uint64_t> max_turns;
  // --add-dir as given; resolved here.
  std::vector<std::string> attached_dirs;
  // The todo list TodoWrite fills (the chat shares it with its status line); none: a new one.
  tools::TodoStore todos;
  // The services the tools call up through; an empty member takes the product's (the MCP
  // client, the sub-agent runner over the model client, the browser runner, the session log
  // reader). Tests put fakes here.
  tools::ToolServices services;
};

struct RunSetup {
  config::KavrinConfig config;
  std::string work_dir;
  std::string model;
  uint64_t max_iterations = 25;
  std::vector<std::filesystem::path> attached_dirs;
  // The configured servers merged with `--mcp-config`'s, as connected for the listing.
  std::vector<config::McpServerProfile> mcp_servers;
  // Built-in tools, the MCP servers' tools and Task; filled here, only read afterwards.
  std::shared_ptr<tools::ToolRegistry> registry;
  tools::SubagentContextHandle subagents;
  // For the work dir and the registry, with the attached-directories section.
  std::string system_prompt;
  // What every later system prompt of this run is built with: the project summary detected
  // once here.
  context::SystemPromptOptions prompt_options;
  gate::AllowRules allow_rules;
  // The process-wide permission settings as they stood at the end of the set-up.
  gate::PermissionSettings permissions;
  // Loads the HTTP module while the rest of the set-up runs (git probes, MCP listing).
  std::jthread net_warmup;

  agent::ModelSettings settings() const;
};

// The product's tool services: the MCP client with the process-wide limits, the Task runner
// (product_task_runner), the browser runner and the session store's log reader.
tools::ToolServices product_tool_services(const context::SystemPromptOptions& prompt_options = {});

// The Task runner over the model client; its sub-agents' prompts are built with
// `prompt_options`.
tools::TaskRunner product_task_runner(const context::SystemPromptOptions& prompt_options);

// In this order: effective model and iteration cap, attached dirs (their error is the set-up's),
// the tool registry, the MCP servers' tools (a failing server is skipped with a warning; a tool
// whose cleaned name is taken is skipped with a warning), the sub-agent definitions and context
// and the Task tool, the system prompt, the allow rules and the permission snapshot. Nothing is
// printed. The key check and the conversation are the front end's.
base::Result<RunSetup> prepare_run_setup(RunSetupInputs inputs);

}  // namespace kavrin::app
