/*
 * Wraps the process-wide undo and redo as tool executors: a failure becomes a failed tool result
 * carrying the history's message, never an error value.
 */
#include "tools/undo_tools.h"

#include "tools/undo_history.h"

namespace kavrin::tools {

base::Result<ToolResult> undo_last_edit_tool(const base::Json&) {
  auto r = undo_last();
  if (!r.ok()) return tool_result_failure("Undo failed: " + r.error().message());
  return tool_result_success(std::move(r).value());
}

base::Result<ToolResult> redo_last_edit_tool(const base::Json&) {
  auto r = redo_last();
  if (!r.ok()) return tool_result_failure("Redo failed: " + r.error().message());
  return tool_result_success(std::move(r).value());
}

}  // namespace kavrin::tools
