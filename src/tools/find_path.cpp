#include "tools/find_path.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "tools/glob.h"
#include "tools/ignore_file.h"
#include "tools/paths.h"
#include "tools/tool_args.h"
#include "tools/tree_walk.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

bool is_find_path_skipped_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kSkipped = {
      "out", "venv", "dist", "build", "target", "__pycache__", "node_modules"};
  if (!name.empty() && name[0] == '.') return true;
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

std::vector<std::string> collect_matching_paths(
    const fs::path& work_dir, std::string_view glob,
    const std::function<bool(std::string_view)>& is_ignored, const std::atomic<bool>* cancel) {
  std::string_view prepared = glob;
  if (prepared.size() > 1 && prepared.substr(0, 2) == "./") prepared.remove_prefix(2);
  std::vector<std::string> matches;
  WalkOptions options;
  options.max_depth = FIND_PATH_DEPTH_LIMIT;
  options.skip_name = is_find_path_skipped_name;
  options.is_ignored = is_ignored;
  options.cancel = cancel;
  if (auto real = resolve_through_links(work_dir)) options.link_roots = {*real};
  (void)walk_tree(work_dir, "", options, [&](const WalkEntry& entry) {
    if (glob_match(prepared, entry.display)) matches.push_back(entry.display);
    return matches.size() >= FIND_PATH_MATCH_LIMIT ? WalkStep::Stop : WalkStep::Continue;
  });
  return matches;
}

std::string find_path_page_text(std::vector<std::string> matches, uint64_t offset,
                                std::string_view glob) {
  std::sort(matches.begin(), matches.end());
  const uint64_t total = matches.size();
  if (total > 0 && offset >= total) {
    return "Offset " + std::to_string(offset) + " exceeds total results (" + std::to_string(total) +
           "). No more results.";
  }
  if (total == 0) return "No files found matching \"" + std::string(glob) + "\"";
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
    if (it != args.end() && it->is_number_unsigned()) {
      offset = it->get<uint64_t>();
    } else if (it != args.end() && it->is_number_integer() && it->get<int64_t>() > 0) {
      offset = static_cast<uint64_t>(it->get<int64_t>());
    }
  }
  IgnoreRules rules = load_ignore_file(work_dir);
  auto matches = collect_matching_paths(
      work_dir, *glob, [&](std::string_view path) { return is_path_ignored(rules, path); }, cancel);
  // A cut walk is no answer.
  if (cancel && cancel->load()) return base::Error(std::string(FIND_PATH_CANCELLED_TEXT));
  return tool_result_success(find_path_page_text(std::move(matches), offset, *glob));
}

}  // namespace kavrin::tools
