// The depth-first directory walk shared by find_path and the built-in code search: entries
// in the order the file system lists them, skipped names and ignored paths left out before
// anything else, links followed only while they stay inside the allowed roots and never to the
// folder that holds them or one above it. Folders that links lead to are walked after every real
// folder, so a file is found at its own path first; a folder is read once, or (for find_path)
// again under each link's name, each link entered once, so the walk never loops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/checked_dir.h"

namespace kavrin::tools {

struct WalkOptions {
  // Directories deeper than this below the start are not read (the start is depth 0).
  size_t max_depth = 0;
  // Names (valid UTF-8 only) that are never entered or visited.
  std::function<bool(std::string_view name)> skip_name;
  // Work-dir-relative display path (see `start_display`) that must be left out.
  std::function<bool(std::string_view display_path)> is_ignored;
  // Canonical directories the start must lie in and a link may lead into; a link whose target
  // lies outside all of them (or dangles) is skipped.
  std::vector<std::filesystem::path> link_roots;
  const std::atomic<bool>* cancel = nullptr;
  // Where the walk stops, as a set `cancel` stops it.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Whether a folder already read is read again under a link's name, so that what it holds is
  // visited under every name that reaches it (a glob written with the link's name finds it).
  // Each link is then entered once. Otherwise a folder is read once, under the first name that
  // reaches it.
  bool through_every_link = false;
};

enum class WalkStep { Continue, Stop };

// A non-directory entry as the walk found it: the open folder that holds it and its name there
// (what a visitor reads it through), its path (for what is said about it, never opened again),
// its display path, whether it is a regular file (after links) and its size.
struct WalkEntry {
  const platform::CheckedDir& folder;
  const std::string& name;
  const std::filesystem::path& path;
  const std::string& display;
  bool regular_file;
  uint64_t size;
  // For a link: the root its target lay in when looked at, where a read must find the file it
  // opens; null for an entry that is no link (it lies where its folder lies).
  const std::filesystem::path* link_root;
};

using WalkVisit = std::function<WalkStep(const WalkEntry& entry)>;

// Walks `start`: its folder is opened once and checked to lie in one of `link_roots`, each
// folder below is opened from its parent's open folder without following a link (on Windows
// by name, each checked again), and a folder a link leads to is opened by the link's resolved
// target, checked against the root that holds it. `start_display` is the display path of
// `start` itself: "" or "." for the work dir (children then show as "name"), a relative path
// ("src"), or an absolute one for a directory outside the work dir. A start that cannot be
// opened (missing, a file, outside the roots) yields nothing and the error that says why
// ("leads outside <root>" for one that lies in no root once opened). Stops when `visit` says
// Stop or the cancel flag is set.
base::Result<void> walk_tree(const std::filesystem::path& start, const std::string& start_display,
                             const WalkOptions& options, const WalkVisit& visit);

}  // namespace kavrin::tools
