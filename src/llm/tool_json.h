// Tool definitions in the Chat Completions tool form, as the agent loop offers them.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace kavrin::llm {

// {"type":"function","function":{"name":..,"description":..,"parameters":..}}
base::Json tool_to_api_json(const std::string& name, const std::string& description,
                            const base::Json& parameters);

// One value per definition, in the same order. `Defs` is a list of records with `name`,
// `description` and `parameters` (the tool registry's ToolDefinition).
template <class Defs>
std::vector<base::Json> tools_to_api_json(const Defs& definitions) {
  std::vector<base::Json> out;
  out.reserve(definitions.size());
  for (const auto& d : definitions)
    out.push_back(tool_to_api_json(d.name, d.description, d.parameters));
  return out;
}

}  // namespace kavrin::llm
