// The depth-first directory walk shared by find_path and the built-in code search: entries
// in the order the file system lists them, skipped names and ignored paths left out before
// anything else, links followed only while they stay inside the allowed roots, and no
// directory read twice (a link back up the tree or to a sibling is not a loop). Folders that
// links lead to are walked after every real folder, so a file is found at its own path first.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::tools {

struct WalkOptions {
  // Directories deeper than this below the start are not read (the start is depth 0).
  size_t max_depth = 0;
  // Names (valid UTF-8 only) that are never entered or visited.
  std::function<bool(std::string_view name)> skip_name;
  // Work-dir-relative display path (see `start_display`) that must be left out.
  std::function<bool(std::string_view display_path)> is_ignored;
  // Canonical directories a link may lead into; a link whose target lies outside all of
  // them (or dangles) is skipped.
  std::vector<std::filesystem::path> link_roots;
  const std::atomic<bool>* cancel = nullptr;
};

enum class WalkStep { Continue, Stop };

// A non-directory entry: its path on disk, its display path and whether it is a regular
// file (after links).
using WalkVisit = std::function<WalkStep(const std::filesystem::path& path,
                                         const std::string& display_path, bool regular_file)>;

// Walks `start`. `start_display` is the display path of `start` itself: "" or "." for the
// work dir (children then show as "name"), a relative path ("src"), or an absolute one for a
// directory outside the work dir. A start that cannot be listed (missing, a file) yields
// nothing. Stops when `visit` says Stop or the cancel flag is set.
void walk_tree(const std::filesystem::path& start, const std::string& start_display,
               const WalkOptions& options, const WalkVisit& visit);

}  // namespace kavrin::tools
