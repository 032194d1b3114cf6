/*
 * Finds paths under the work dir that match a glob. The glob is normalized against the work dir,
 * and its leading literal folders are located to choose where a tree walk starts. The walk
 * collects entries whose display path matches, up to a match limit, and the matches are then
 * sorted and paged by offset. The same skipped names and ignore-file rules apply both to the start
 * folders and during the walk. On Windows, "\" becomes "/" and names compare without case. A
 * cancelled walk gives an error value instead of a partial list.
 */
#include "tools/find_path.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "base/path_text.h"
#include "platform/dir_list.h"
#include "platform/name_case.h"
#include "tools/glob.h"
#include "tools/ignore_file.h"
#include "tools/paths.h"
#include "tools/tool_args.h"
#include "tools/tree_walk.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

// Any name starting with a dot is skipped, so ".git" goes too. The listed names compare exactly,
// so "Build" is not skipped.
bool is_find_path_skipped_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kSkipped = {
      "out", "venv", "dist", "build", "target", "__pycache__", "node_modules"};
  if (!name.empty() && name[0] == '.') return true;
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

namespace {

bool has_wildcard(std::string_view segment) {
  return segment.find_first_of("*?") != std::string_view::npos;
}

// There is always at least one segment, and empty pieces are kept: "a//b/" gives "a", "", "b", "".
// Empty text gives one empty segment.
std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    out.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool same_name(std::string_view a, std::string_view b, bool windows) {
  return windows ? platform::windows_names_equal(a, b) : a == b;
}

// The rest of `glob` after the folder `dir` ("/" separators), when the glob names a place in it.
std::optional<std::string_view> below_folder(std::string_view glob, std::string_view dir,
                                             bool windows) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  const std::vector<std::string_view> dir_parts = split_segments(dir);
  const std::vector<std::string_view> glob_parts = split_segments(glob);
  if (dir.empty() || glob_parts.size() <= dir_parts.size()) return std::nullopt;
  size_t at = 0;
  for (size_t i = 0; i < dir_parts.size(); ++i) {
    if (!same_name(dir_parts[i], glob_parts[i], windows)) return std::nullopt;
    // Each matched segment adds its length plus one for the slash that follows it.
    at += glob_parts[i].size() + 1;
  }
  return glob.substr(at);
}

// Where the walk for a glob begins: its leading folders, each found in the one above (by the name
// it has there, where names compare without case), left out when the walk would skip or ignore
// it.
struct WalkStart {
  // This is the real filesystem path where the walk begins.
  fs::path path;
  // "/"-joined names relative to the work dir. Walk entries extend this text, and the glob is
  // matched against it.
  std::string display;
  // The number of folders already descended, which counts against the walk's depth limit.
  size_t depth = 0;
};

std::optional<WalkStart> find_walk_start(const fs::path& work_dir,
                                         const std::vector<std::string>& folders,
                                         const std::function<bool(std::string_view)>& is_ignored,
                                         bool windows) {
  WalkStart at{work_dir, "", 0};
  for (const std::string& folder : folders) {
    std::string name = folder;
    if (windows) {
      std::error_code ec;
      // A listing error leaves names empty, which ends the search with nullopt. An exact name wins
      // over a case-insensitive one, so a glob saying "src" picks "src" over "Src".
      const std::vector<fs::path> names = platform::list_dir(at.path, ec);
      auto found = std::find_if(names.begin(), names.end(),
                                [&](const fs::path& n) { return base::path_text(n) == folder; });
      if (found == names.end()) {
        found = std::find_if(names.begin(), names.end(), [&](const fs::path& n) {
          return platform::windows_names_equal(base::path_text(n), folder);
        });
      }
      if (found == names.end()) return std::nullopt;
      name = base::path_text(*found);
    }
    // A skipped or ignored start folder makes the whole search empty, as the walk would never
    // enter it.
    if (is_find_path_skipped_name(name)) return std::nullopt;
    at.display = at.display.empty() ? name : at.display + "/" + name;
    if (is_ignored && is_ignored(at.display)) return std::nullopt;
    at.path /= base::path_from_text(name);
    ++at.depth;
  }
  return at;
}

// The work dir as a glob may spell it: as given and where it really lies, "/" separators.
std::vector<std::string> work_dir_texts(const fs::path& work_dir, bool windows) {
  std::vector<std::string> out = {base::path_text(work_dir)};
  // The resolved path is added so that a glob spelling the real location behind a linked work dir
  // is also made relative.
  if (auto real = resolve_through_links(work_dir)) out.push_back(base::path_text(*real));
  if (windows)
    for (std::string& text : out) std::replace(text.begin(), text.end(), '\\', '/');
  return out;
}

}  // namespace

FindGlob prepare_find_glob(std::string_view glob, const std::vector<std::string>& work_dirs,
                           bool windows) {
  std::string text(glob);
  if (windows) std::replace(text.begin(), text.end(), '\\', '/');
  if (text.size() > 1 && text.starts_with("./")) text.erase(0, 2);
  for (const std::string& dir : work_dirs) {
    // The first work-dir spelling that prefixes the glob wins, turning an absolute glob under the
    // work dir into a relative one.
    if (auto rest = below_folder(text, dir, windows)) {
      text = std::string(*rest);
      break;
    }
  }
  FindGlob out;
  const std::vector<std::string_view> parts = split_segments(text);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty() || part == "." || part == ".." || has_wildcard(part)) break;
    // A drive ("Z:") is no folder of the work dir.
    if (windows && part.find(':') != std::string_view::npos) break;
    out.start.emplace_back(part);
  }
  // The pattern keeps its leading folders because the display paths it is matched against include
  // them.
  out.pattern = std::move(text);
  return out;
}

std::vector<std::string> collect_matching_paths(
    const fs::path& work_dir, std::string_view glob,
    const std::function<bool(std::string_view)>& is_ignored, const std::atomic<bool>* cancel,
    bool windows) {
  const FindGlob prepared = prepare_find_glob(glob, work_dir_texts(work_dir, windows), windows);
  std::vector<std::string> matches;
  // The walk begins at the folders the glob names, by the names it names them, so a file
  // reached through a linked folder shows under the link's name.
  const std::optional<WalkStart> start =
      find_walk_start(work_dir, prepared.start, is_ignored, windows);
  // With no start, or a start already past the limit, the answer is empty without walking.
  if (!start || start->depth > FIND_PATH_DEPTH_LIMIT) return matches;
  WalkOptions options;
  // The start folders use up part of the depth limit: with a limit of 20 and two start folders,
  // the walk may descend 18 more.
  options.max_depth = FIND_PATH_DEPTH_LIMIT - start->depth;
  options.skip_name = is_find_path_skipped_name;
  options.is_ignored = is_ignored;
  options.cancel = cancel;
  options.through_every_link = true;
  if (auto real = resolve_through_links(work_dir)) options.link_roots = {*real};
  (void)walk_tree(start->path, start->display, options, [&](const WalkEntry& entry) {
    if (glob_match(prepared.pattern, entry.display, windows)) matches.push_back(entry.display);
    // Stopping at the limit keeps the first matches in walk order, so sorting later orders only
    // that set.
    return matches.size() >= FIND_PATH_MATCH_LIMIT ? WalkStep::Stop : WalkStep::Continue;
  });
  return matches;
}

std::string find_path_page_text(std::vector<std::string> matches, uint64_t offset,
                                std::string_view glob) {
  // Sorting before paging lets the same match set give the same page for a given offset.
  std::sort(matches.begin(), matches.end());
  const uint64_t total = matches.size();
  // The offset message appears only when there are results; zero matches give the not-found text
  // for any offset.
  if (total > 0 && offset >= total) {
    return "Offset " + std::to_string(offset) + " exceeds total results (" + std::to_string(total) +
           "). No more results.";
  }
  if (total == 0) return "No files found matching \"" + std::string(glob) + "\"";
  // With page size P and more than P results, offset 0 lists P paths, and the footer reads P/total
  // and points to offset=P.
  const uint64_t end = std::min<uint64_t>(total, offset + FIND_PATH_PAGE_SIZE);
  std::string text;
  for (uint64_t i = offset; i < end; ++i) {
    if (i > offset) text += '\n';
    text += matches[i];
  }
  const uint64_t next = offset + FIND_PATH_PAGE_SIZE;
  if (next < total) {
    text += "\n\n... " + std::to_string(next) + "/" + std::to_string(total) +
            " results shown (use offset=" + std::to_string(next) + " for next page)";
  } else if (total >= FIND_PATH_MATCH_LIMIT) {
    text += "\n\n... truncated at " + std::to_string(FIND_PATH_MATCH_LIMIT) + " results";
  }
  return text;
}

base::Result<ToolResult> find_path_tool(const base::Json& args, const fs::path& work_dir,
                                        const std::atomic<bool>* cancel) {
  const std::string* glob = string_arg(args, "glob");
  if (!glob) return base::Error("Missing 'glob' argument");
  uint64_t offset = 0;
  if (args.is_object()) {
    auto it = args.find("offset");
    // An unsigned offset is taken as is. A negative, zero, float or non-number offset leaves it at
    // 0.
    if (it != args.end() && it->is_number_unsigned()) {
      offset = it->get<uint64_t>();
    } else if (it != args.end() && it->is_number_integer() && it->get<int64_t>() > 0) {
      offset = static_cast<uint64_t>(it->get<int64_t>());
    }
  }
  // Ignore rules are loaded on each call, so edits to the ignore file take effect on the next
  // search.
  IgnoreRules rules = load_ignore_file(work_dir);
  auto matches = collect_matching_paths(
      work_dir, *glob, [&](std::string_view path) { return is_path_ignored(rules, path); }, cancel);
  // A cut walk is no answer.
  if (cancel && cancel->load()) return base::Error(std::string(FIND_PATH_CANCELLED_TEXT));
  return tool_result_success(find_path_page_text(std::move(matches), offset, *glob));
}

}  // namespace kavrin::tools
