// Import of an MCP servers JSON file (the `--mcp-config` layout shared by most MCP hosts):
// {"mcpServers": {...}}, {"servers": {...}} or a bare map of server names to descriptions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/config_record.h"

namespace kavrin::mcp {

// The servers of the document, sorted by id, or the first fault met (no partial result).
base::Result<std::vector<config::McpServerProfile>> import_mcp_servers_json(std::string_view text);

// Strings as they are, booleans as true/false, numbers as the JSON writer prints them; null,
// arrays and objects are left out. Nothing or a non-object gives an empty map.
std::map<std::string, std::string> json_object_to_string_map(const base::Json* value);

// Splits an "args" string on Unicode white space; double quotes group and are dropped, there
// is no escape character, and empty pieces are never produced.
std::vector<std::string> split_args_string(std::string_view text);

}  // namespace kavrin::mcp
