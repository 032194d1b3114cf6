// save_memory: titled sections in the work dir's memory file ".kavrin-memory.md".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

// The memory text after saving the section `title` with `content` (both already trimmed):
// the first section whose heading text is the title ("## " then the title and LF) is
// replaced, otherwise the section is appended; leading line feeds are dropped. Text before
// the first "## " is never taken for a section.
std::string merge_memory_section(std::string_view existing, std::string_view title,
                                 std::string_view content);

// The save_memory executor. A memory file that exists but cannot be read as UTF-8 text is
// left alone (an error), so that saving never wipes what the file held.
base::Result<ToolResult> save_memory_tool(const base::Json& args,
                                          const std::filesystem::path& work_dir);

}  // namespace kavrin::tools
