// The text of the system message every conversation begins with: identity, environment (with
// git state and project facts), workspace memory, ignored files, the tool list with its
// parameters, the fixed rules, the project's rules files and the user-added instructions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "context/prompt_probe.h"
#include "tools/registry.h"

namespace kavrin::context {

struct SystemPromptOptions {
  ProbeOptions probe;
  // The clock reading in Unix seconds; the system clock when absent.
  std::optional<int64_t> now_unix_seconds;
  // The project summary (format_project_summary of detect_project_profile) as the run detected
  // it once at its start, so no later prompt (a sub-agent's, one after /clear) starts the
  // version probes again; none: detected here.
  std::optional<std::string> project_summary;
};

// Never fails: a probe or file that fails only leaves its line or section out. Blocks while
// git and the version probes run (each bounded by the probe time limit).
std::string build_system_prompt(const std::filesystem::path& work_dir,
                                const tools::ToolRegistry& registry,
                                const std::optional<std::string>& skill,
                                const SystemPromptOptions& options = {});

// "name?: type, ..." of a parameters schema in byte order of the names, or "none".
std::string render_tool_parameters(const base::Json& schema);

// "YYYY-MM-DD HH:MM UTC"; times before 1970 read as 1970-01-01 00:00 UTC.
std::string format_prompt_time(int64_t unix_seconds);

}  // namespace kavrin::context
