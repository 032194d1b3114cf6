#include "tools/tool_args.h"

namespace kavrin::tools {

const std::string* string_arg(const base::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool has_scoped_marker(const base::Json& args) {
  if (!args.is_object()) return false;
  auto it = args.find("__kavrin_scoped");
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace kavrin::tools
