// edit_file: exact, unique text replacements applied in memory one after the other; the file
// is written once, after an undo snapshot, only when every edit succeeded.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "tools/tool.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr size_t EDIT_FILE_MAX_EDITS = 20;

base::Result<ToolResult> edit_file_tool(const base::Json& args, const PathToolPayload& payload);

}  // namespace kavrin::tools
