// Small builders for the argument schemas of the tool definitions.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "tools/tool_definition.h"

namespace kavrin::tools::schema {

// {"type": type, "description": description}
base::Json prop(std::string_view type, std::string_view description);
// The same with "enum" holding `values` in order.
base::Json enum_prop(std::string_view description, std::initializer_list<std::string_view> values);
// {"type": "object", "properties": {...}}; no "required" member.
base::Json object(std::initializer_list<std::pair<std::string_view, base::Json>> properties);
// The same with "required" holding `required` in order (an empty list gives an empty array).
base::Json object(std::initializer_list<std::pair<std::string_view, base::Json>> properties,
                  std::initializer_list<std::string_view> required);

// A tool's definition from its three parts.
inline ToolDefinition def(std::string_view name, std::string_view description,
                          base::Json parameters) {
  return ToolDefinition{std::string(name), std::string(description), std::move(parameters)};
}

}  // namespace kavrin::tools::schema
