/*
 * Turns a tool definition into the JSON object sent to the model, copying the name, description
 * and parameter schema unchanged.
 */
#include "tools/tool_definition.h"

namespace kavrin::tools {

base::Json tool_definition_to_json(const ToolDefinition& def) {
  base::Json j = base::Json::object();
  j["name"] = def.name;
  j["description"] = def.description;
  j["parameters"] = def.parameters;
  return j;
}

}  // namespace kavrin::tools
