// The description of one tool as the model receives it.
#pragma once

#include <string>

#include "base/json.h"

namespace kavrin::tools {

struct ToolDefinition {
  std::string name;
  std::string description;
  base::Json parameters;  // JSON schema of the arguments object

  bool operator==(const ToolDefinition&) const = default;
};

// {"description": ..., "name": ..., "parameters": ...}
base::Json tool_definition_to_json(const ToolDefinition& def);

}  // namespace kavrin::tools
