// The work dir's .kavrin/settings.json, the session's --setting KEY=VALUE overrides, and the
// resolvers that pick the value in force from these layers and config.toml.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config_record.h"
#include "config/workspace_files.h"

namespace kavrin::config {

struct WorkspaceSettings {
  std::optional<std::string> permission_mode;
  std::vector<std::string> disallowed_tools;
  std::vector<std::string> append_system_prompt;
  std::optional<std::string> statusline;
  std::optional<std::string> llm_model;

  bool operator==(const WorkspaceSettings&) const = default;
};

struct SettingOverrides {
  std::optional<std::string> permission_mode;
  std::vector<std::string> disallowed_tools;
  std::vector<std::string> append_system_prompt;
  std::optional<std::string> statusline;
  std::optional<std::string> model;

  bool operator==(const SettingOverrides&) const = default;
};

// One JSON object (no byte-order mark, no member twice, only white space after it); unknown
// members are skipped. The error names the fault and its position.
base::Result<WorkspaceSettings> parse_workspace_settings(std::string_view text);

// The settings in the bytes read of <work_dir>/.kavrin/settings.json (the bytes the trust
// decision is taken of). Never fails: a missing or unreadable file gives the defaults silently;
// an invalid one gives the defaults and a warning.
WorkspaceSettings load_workspace_settings(const WorkspaceFiles& files);

// The --setting values in command-line order. The first bad value ends parsing with its error.
base::Result<SettingOverrides> parse_setting_overrides(const std::vector<std::string>& values);

// The command-line model (the --model option, else the --setting model value; an empty text
// counts), else the workspace model, else the configured one.
std::string resolve_model_name(const std::optional<std::string>& cli_model,
                               const WorkspaceSettings& workspace,
                               std::string_view configured_model);

// The permission mode in force: "bypass" when both dangerous-skip options are given, else the
// option, the --setting value, the workspace value, the configured value; nullopt when none.
std::optional<std::string> resolve_permission_mode(const std::optional<std::string>& cli_mode,
                                                   bool skip_permissions_confirmed,
                                                   const SettingOverrides& overrides,
                                                   const WorkspaceSettings& workspace,
                                                   const KavrinConfig& config);

// config.toml's list unchanged, then each workspace and then each --setting entry not yet in it.
std::vector<std::string> merge_disallowed_tools(const KavrinConfig& config,
                                                const WorkspaceSettings& workspace,
                                                const SettingOverrides& overrides);

// The --append-system-prompt values (repeats stay), then each --setting and each workspace
// entry not yet present, then the included-files section when it is not empty.
std::vector<std::string> merge_user_added_instructions(
    const std::vector<std::string>& append_system_prompt, const SettingOverrides& overrides,
    const WorkspaceSettings& workspace, const std::string& included_files_section);

}  // namespace kavrin::config
