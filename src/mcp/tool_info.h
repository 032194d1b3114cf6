// One tool as its MCP server listed it.
#pragma once

#include <string>

#include "base/json.h"

namespace kavrin::mcp {

struct McpToolInfo {
  std::string server_id;
  std::string tool_name;    // as the server gave it
  std::string description;  // empty when the server gave none
  base::Json input_schema = base::Json::object();

  bool operator==(const McpToolInfo&) const = default;
};

}  // namespace kavrin::mcp
