// Reading the arguments of a tool call.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace kavrin::tools {

using base::string_arg;

// The gate's approval of a read outside the workspace: only the JSON value true counts.
bool has_scoped_marker(const base::Json& args);

}  // namespace kavrin::tools
