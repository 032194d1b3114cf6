// find_path: files of the work dir whose work-dir-relative path matches a glob, sorted and
// paged by 50.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr size_t FIND_PATH_PAGE_SIZE = 50;
inline constexpr size_t FIND_PATH_MATCH_LIMIT = 200;
inline constexpr size_t FIND_PATH_DEPTH_LIMIT = 20;

// Hidden names and build or dependency directories, never entered or matched.
bool is_find_path_skipped_name(std::string_view name);

// Walks the work dir (links followed only while they stay inside it) and returns, in walk
// order, the relative paths ("/" separators) of the non-directory entries that match `glob`
// (a leading "./" of a glob longer than one character dropped). Stops at
// FIND_PATH_MATCH_LIMIT matches.
// A set `cancel` flag ends the walk early.
std::vector<std::string> collect_matching_paths(
    const std::filesystem::path& work_dir, std::string_view glob,
    const std::function<bool(std::string_view)>& is_ignored,
    const std::atomic<bool>* cancel = nullptr);

// The tool's text for the matches (sorted here) and the page at `offset`.
std::string find_path_page_text(std::vector<std::string> matches, uint64_t offset,
                                std::string_view glob);

// The find_path executor: "glob" (required), "offset" (a non-negative JSON integer, else 0).
// Setting `cancel` stops the walk; the call is then the error FIND_PATH_CANCELLED_TEXT.
inline constexpr std::string_view FIND_PATH_CANCELLED_TEXT = "Search cancelled";
base::Result<ToolResult> find_path_tool(const base::Json& args,
                                        const std::filesystem::path& work_dir,
                                        const std::atomic<bool>* cancel = nullptr);

}  // namespace kavrin::tools
