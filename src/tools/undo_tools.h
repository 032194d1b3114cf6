// undo_last_edit and redo_last_edit: thin executors over the process-wide undo history.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

// Never an error value: a failure is a failed result "Undo failed: {}" / "Redo failed: {}".
base::Result<ToolResult> undo_last_edit_tool(const base::Json& args);
base::Result<ToolResult> redo_last_edit_tool(const base::Json& args);

}  // namespace kavrin::tools
