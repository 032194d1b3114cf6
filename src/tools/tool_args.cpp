/*
 * Checks call arguments for the gate's scoped-read marker, accepting only a JSON boolean true
 * under that key.
 */
#include "tools/tool_args.h"

namespace kavrin::tools {

bool has_scoped_marker(const base::Json& args) {
  if (!args.is_object()) return false;
  auto it = args.find("__kavrin_scoped");
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace kavrin::tools
