// The tools that change the shape of the workspace: delete_path, create_directory, copy_path.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

base::Result<ToolResult> delete_path_tool(const base::Json& args, const PathToolPayload& payload);
base::Result<ToolResult> create_directory_tool(const base::Json& args,
                                               const PathToolPayload& payload);
base::Result<ToolResult> copy_path_tool(const base::Json& args, const PathToolPayload& payload);

}  // namespace kavrin::tools
