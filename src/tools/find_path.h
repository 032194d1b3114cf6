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
#include "platform/build_target.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr size_t FIND_PATH_PAGE_SIZE = 50;
inline constexpr size_t FIND_PATH_MATCH_LIMIT = 200;
inline constexpr size_t FIND_PATH_DEPTH_LIMIT = 20;

// Hidden names and build or dependency directories, never entered or matched.
bool is_find_path_skipped_name(std::string_view name);

// A glob as find_path walks for it. `pattern` is matched against work-dir-relative paths: "/"
// separators ("\\" one too where `windows`), a leading "./" of a glob longer than one character
// dropped, and an absolute glob that names a place in the work dir (one of `work_dirs`, "/"
// separators) made relative to it, its names compared as the system compares them. `start` is
// its leading folders, those named without a wildcard before its last name: the walk begins
// there ("." and ".." never taken).
struct FindGlob {
  std::string pattern;
  std::vector<std::string> start;
};
FindGlob prepare_find_glob(std::string_view glob, const std::vector<std::string>& work_dirs,
                           bool windows);

// Walks the work dir from the glob's leading folders (links followed only while they stay
// inside it, a folder read again under each link's name that reaches it) and returns, in walk
// order, the relative paths ("/" separators) of the non-directory entries that match `glob` (as
// prepare_find_glob prepares it). With `windows` names and the glob compare without case, as the
// Windows file system compares names, and each leading folder is shown by its own name. Stops
// at FIND_PATH_MATCH_LIMIT matches. A set `cancel` flag ends the walk early.
std::vector<std::string> collect_matching_paths(
    const std::filesystem::path& work_dir, std::string_view glob,
    const std::function<bool(std::string_view)>& is_ignored,
    const std::atomic<bool>* cancel = nullptr, bool windows = platform::kWindowsBuild);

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
