// list_directory: the entries of one directory with kind and size, at most 100, sorted, with
// the entries that the ignore file hides left out and counted.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr size_t LIST_DIRECTORY_LIMIT = 100;

base::Result<ToolResult> list_directory_tool(const base::Json& args,
                                             const PathToolPayload& payload);

// "(1023 B)", "(1.5 KB)", "(1.2 MB)": one decimal, ties to the even tenth.
std::string format_file_size(uint64_t bytes);

}  // namespace kavrin::tools
