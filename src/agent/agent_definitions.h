// Sub-agent definitions: Markdown files with a small front-matter header, read from the
// `agents` directory of the configuration directory and from `.claude/agents` in the work dir.
// Each gives the Task tool a named role (description, optional model, optional tool whitelist,
// role instruction). The files are only read; nothing here reports an error.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/subagent_context.h"

namespace kavrin::agent {

using tools::AgentDefinition;
using AgentDefinitionMap = std::map<std::string, AgentDefinition>;

// The user's definitions, then the project's (a project definition replaces the user's of the
// same name); sorted by name in byte order. Never fails: an unreadable directory or file, or
// one that is not a definition, is left out.
std::vector<AgentDefinition> load_agent_definitions(
    const std::optional<std::filesystem::path>& work_dir);
// The same with the configuration directory given.
std::vector<AgentDefinition> load_agent_definitions(
    const std::filesystem::path& config_dir, const std::optional<std::filesystem::path>& work_dir);

// Every `*.md` file of one directory (the extension exactly "md"), inserted under its name,
// replacing what the map held under that name. A directory that cannot be listed changes
// nothing. The work dir's files give it as `root` and are read only within it; every file is
// read only when it is a regular file within the definition cap (platform/root_file.h).
void parse_agent_markdown(const std::filesystem::path& dir,
                          const std::optional<std::filesystem::path>& root,
                          AgentDefinitionMap& definitions);

// One file's text: the front matter must open at the very first byte with "---" and close at
// the first "\n---"; it must name the role. nullopt otherwise.
std::optional<AgentDefinition> parse_agent_definition(std::string_view text);

}  // namespace kavrin::agent
