/*
 * Wraps one tool's name, description and parameter schema into the Chat Completions function-tool
 * object. The header's template applies it to each definition.
 */
#include "llm/tool_json.h"

namespace kavrin::llm {

base::Json tool_to_api_json(const std::string& name, const std::string& description,
                            const base::Json& parameters) {
  base::Json fn = base::Json::object();
  fn["description"] = description;
  fn["name"] = name;
  fn["parameters"] = parameters;
  base::Json o = base::Json::object();
  o["function"] = std::move(fn);
  o["type"] = "function";
  return o;
}

}  // namespace kavrin::llm
