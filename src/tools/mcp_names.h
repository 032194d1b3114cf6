// How the tools of MCP servers are named in the registry.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace kavrin::tools {

// One tool as its MCP server listed it.
struct McpToolInfo {
  std::string server_id;    // the `id` of the server entry
  std::string tool_name;    // the name on the server
  std::string description;  // possibly empty
  base::Json input_schema = base::Json::object();

  bool operator==(const McpToolInfo&) const = default;
};

// Every character (Unicode scalar value) other than an ASCII letter, digit, "-" or "_"
// becomes one "_". Invalid UTF-8 bytes count as one character each.
std::string sanitize_tool_name_part(std::string_view text);

inline constexpr size_t kMaxMcpToolNameLength = 64;

// "mcp__{server}__{tool}", both parts sanitised. A longer name than 64 characters is cut and
// ends in "_" and 8 hex digits of a hash of the whole name, stable across runs.
std::string mcp_tool_name(std::string_view server_id, std::string_view tool_name);

}  // namespace kavrin::tools
