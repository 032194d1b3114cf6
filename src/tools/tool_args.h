// Reading the arguments of a tool call.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace kavrin::tools {

// The member when the arguments are an object holding a string under `key`; nullptr otherwise.
const std::string* string_arg(const base::Json& args, std::string_view key);

// The gate's approval of a read outside the workspace: only the JSON value true counts.
bool has_scoped_marker(const base::Json& args);

}  // namespace kavrin::tools
