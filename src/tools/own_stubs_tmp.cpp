// Temporary: the file tools land next.
#include "tools/edit_file.h"
#include "tools/list_directory.h"
#include "tools/path_ops.h"
#include "tools/read_write_file.h"
#include "tools/undo_tools.h"

namespace kavrin::tools {
namespace {
// Returns a failed tool result rather than a base::Error, so each call completes with a failure
// result instead of an error.
base::Result<ToolResult> na(std::string_view name) {
  return tool_result_failure("Tool " + std::string(name) + " is not available in this build");
}
}  // namespace
// Each stub ignores its arguments and payload; read_file, for one, always yields "Tool read_file
// is not available in this build".
base::Result<ToolResult> read_file_tool(const base::Json&, const PathToolPayload&) { return na("read_file"); }
base::Result<ToolResult> write_file_tool(const base::Json&, const PathToolPayload&) { return na("write_file"); }
base::Result<ToolResult> edit_file_tool(const base::Json&, const PathToolPayload&) { return na("edit_file"); }
base::Result<ToolResult> list_directory_tool(const base::Json&, const PathToolPayload&) { return na("list_directory"); }
base::Result<ToolResult> delete_path_tool(const base::Json&, const PathToolPayload&) { return na("delete_path"); }
base::Result<ToolResult> create_directory_tool(const base::Json&, const PathToolPayload&) { return na("create_directory"); }
base::Result<ToolResult> copy_path_tool(const base::Json&, const PathToolPayload&) { return na("copy_path"); }
// Undo and redo take only the arguments, with no path payload, and likewise always fail.
base::Result<ToolResult> undo_last_edit_tool(const base::Json&) { return na("undo_last_edit"); }
base::Result<ToolResult> redo_last_edit_tool(const base::Json&) { return na("redo_last_edit"); }
}  // namespace kavrin::tools
