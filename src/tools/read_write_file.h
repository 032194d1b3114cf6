// read_file: one file's text, numbered, cut when large, refused when the ignore file hides it,
// followed by the rules files of the directories above it. write_file: creates or replaces
// one file after an undo snapshot.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "tools/tool.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

// Files up to this many bytes come back whole and numbered.
inline constexpr size_t READ_FILE_CUT = 50000;

base::Result<ToolResult> read_file_tool(const base::Json& args, const PathToolPayload& payload);
base::Result<ToolResult> write_file_tool(const base::Json& args, const PathToolPayload& payload);

}  // namespace kavrin::tools
