// The MCP servers a front end connects: the permanent entries of config.toml merged with the
// session entries of the `--mcp-config` file, which hold for this process only.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/config_record.h"

namespace kavrin::mcp {

// Reads the file (UTF-8) and imports it. A read failure gives "读取 MCP 配置失败 {path}: {reason}".
base::Result<std::vector<config::McpServerProfile>> load_mcp_config_file(const std::string& path);

// Replaces the process-wide session list.
void set_session_mcp_servers(std::vector<config::McpServerProfile> servers);

// Without session entries: the configuration's list as it is. With them: each session entry
// replaces the first entry of its id (or is appended), and the whole list is sorted by id
// (stable, byte order).
std::vector<config::McpServerProfile> merged_mcp_servers(
    const std::vector<config::McpServerProfile>& configured);

}  // namespace kavrin::mcp
