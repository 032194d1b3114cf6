#include "tools/tree_walk.h"

#include <system_error>
#include <unordered_set>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "platform/dir_list.h"
#include "tools/paths.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

// A link to a folder, entered once every real folder has been walked.
struct LinkedDir {
  fs::path path, real;
  std::string display;
  size_t depth;
};

struct Walker {
  const WalkOptions& options;
  const WalkVisit& visit;
  std::unordered_set<std::string> visited;  // canonical directories already read
  // A folder is read once, under the first name that reaches it: links come last, so a file
  // shows at its own path whatever order the system lists the entries in.
  std::vector<LinkedDir> linked;
  bool stopped = false;

  bool should_stop() {
    if (!stopped && options.cancel && options.cancel->load()) stopped = true;
    return stopped;
  }

  static std::string child_display(const std::string& parent, const std::string& name) {
    if (parent.empty() || parent == ".") return name;
    if (parent.back() == '/') return parent + name;
    return parent + "/" + name;
  }

  void walk(const fs::path& dir, const fs::path& real, const std::string& display, size_t depth) {
    if (depth > options.max_depth || should_stop()) return;
    if (!visited.insert(base::path_text(real)).second) return;
    std::error_code ec;
    const std::vector<fs::path> names = platform::list_dir(dir, ec);
    if (ec) return;
    for (const fs::path& child : names) {
      if (should_stop()) return;
      const fs::path entry_path = dir / child;
      const std::string raw_name = base::path_text(child);
      const bool valid_name = base::is_valid_utf8(raw_name);
      if (valid_name && options.skip_name && options.skip_name(raw_name)) continue;
      const std::string name = valid_name ? raw_name : base::lossy_utf8(raw_name);
      const std::string shown = child_display(display, name);
      if (options.is_ignored && options.is_ignored(shown)) continue;

      // Asked of the entry itself: the library's own answer follows a junction on Windows.
      std::error_code tec;
      const platform::EntryKind kind = platform::entry_kind(entry_path, tec);
      if (tec) continue;
      if (kind == platform::EntryKind::link) {
        std::optional<fs::path> real_target = resolve_through_links(entry_path);
        if (!real_target || !lies_within_any(*real_target, options.link_roots)) continue;
        const fs::path& target = *real_target;
        fs::file_status st = fs::status(target, tec);
        if (tec) continue;
        if (fs::is_directory(st)) {
          linked.push_back({entry_path, target, shown, depth + 1});
        } else if (visit(entry_path, shown, fs::is_regular_file(st)) == WalkStep::Stop) {
          stopped = true;
        }
      } else {
        if (kind == platform::EntryKind::directory) {
          walk(entry_path, real / base::path_from_text(raw_name), shown, depth + 1);
        } else if (visit(entry_path, shown, kind == platform::EntryKind::file) == WalkStep::Stop) {
          stopped = true;
        }
      }
      if (stopped) return;
    }
  }
};

}  // namespace

void walk_tree(const fs::path& start, const std::string& start_display, const WalkOptions& options,
               const WalkVisit& visit) {
  std::error_code ec;
  if (!fs::is_directory(start, ec)) return;
  std::optional<fs::path> real = resolve_through_links(start);
  if (!real) return;
  Walker walker{options, visit, {}, {}, false};
  walker.walk(start, *real, start_display, 0);
  // A linked folder may hold links of its own: they join the end of the list.
  for (size_t i = 0; i < walker.linked.size() && !walker.should_stop(); ++i) {
    LinkedDir next = walker.linked[i];
    walker.walk(next.path, next.real, next.display, next.depth);
  }
}

}  // namespace kavrin::tools
