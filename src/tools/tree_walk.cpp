#include "tools/tree_walk.h"

#include <system_error>
#include <unordered_set>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/checked_dir.h"
#include "platform/dir_entry.h"
#include "tools/paths.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

// A link to a folder, entered once every real folder has been walked: opened by where the link
// led, checked against the root that holds it.
struct LinkedDir {
  fs::path path, real, root;
  std::string display;
  size_t depth;
};

// The root of `roots` that `real` lies in; null when none holds it.
const fs::path* walk_root_holding(const std::vector<fs::path>& roots, const fs::path& real) {
  for (const fs::path& root : roots)
    if (is_component_prefix(root, real)) return &root;
  return nullptr;
}

struct Walker {
  const WalkOptions& options;
  const WalkVisit& visit;
  // Canonical directories already read (through_every_link: in this pass, the first walk or the
  // walk through one link).
  std::unordered_set<std::string> visited;
  // Links come last, so a file shows at its own path first whatever order the system lists the
  // entries in.
  std::vector<LinkedDir> linked;
  // through_every_link: the links already taken, each as the real folder holding it and its
  // name there, whatever name that folder was reached by.
  std::unordered_set<std::string> taken_links;
  bool stopped = false;

  bool should_stop() {
    if (!stopped && options.cancel && options.cancel->load()) stopped = true;
    if (!stopped && options.deadline && std::chrono::steady_clock::now() >= *options.deadline)
      stopped = true;
    return stopped;
  }

  static std::string child_display(const std::string& parent, const std::string& name) {
    if (parent.empty() || parent == ".") return name;
    if (parent.back() == '/') return parent + name;
    return parent + "/" + name;
  }

  // Whether the folder whose real path is `real` is still to be read at `depth`.
  bool wanted(const fs::path& real, size_t depth) const {
    return depth <= options.max_depth && !visited.count(base::path_text(real));
  }

  // `dir` is open; `path` is how it is shown and `real` where it really lies.
  void walk(const platform::CheckedDir& dir, const fs::path& path, const fs::path& real,
            const std::string& display, size_t depth) {
    if (depth > options.max_depth || should_stop()) return;
    if (!visited.insert(base::path_text(real)).second) return;
    std::error_code ec;
    const std::vector<std::string> names = dir.list(ec);
    if (ec) return;
    for (const std::string& raw_name : names) {
      if (should_stop()) return;
      const bool valid_name = base::is_valid_utf8(raw_name);
      if (valid_name && options.skip_name && options.skip_name(raw_name)) continue;
      const std::string name = valid_name ? raw_name : base::lossy_utf8(raw_name);
      const std::string shown = child_display(display, name);
      if (options.is_ignored && options.is_ignored(shown)) continue;

      // Asked of the entry itself, relative to the open folder.
      const platform::CheckedEntry entry = dir.entry(raw_name);
      const fs::path entry_path = path / base::path_from_text(raw_name);
      const fs::path* link_root = nullptr;
      if (entry.kind == platform::EntryKind::missing) continue;
      if (entry.kind == platform::EntryKind::link) {
        if (!entry.link_target) continue;
        link_root = walk_root_holding(options.link_roots, *entry.link_target);
        if (!link_root) continue;
        if (entry.target_kind == platform::EntryKind::missing) continue;
        if (entry.target_kind == platform::EntryKind::directory) {
          // A link to the folder that holds it or to one above would only loop.
          if (is_component_prefix(*entry.link_target, real)) continue;
          if (options.through_every_link &&
              !taken_links.insert(base::path_text(real / base::path_from_text(raw_name))).second)
            continue;
          linked.push_back({entry_path, *entry.link_target, *link_root, shown, depth + 1});
          continue;
        }
      } else if (entry.kind == platform::EntryKind::directory) {
        const fs::path child_real = real / base::path_from_text(raw_name);
        if (!wanted(child_real, depth + 1)) continue;
        // Never by its name from the top: a folder swapped for a link meanwhile is not entered.
        auto child = dir.inner(raw_name);
        if (child.ok()) walk(*child, entry_path, child_real, shown, depth + 1);
        if (stopped) return;
        continue;
      }
      const WalkEntry visited_entry{
          dir,        raw_name, entry_path, shown, entry.target_kind == platform::EntryKind::file,
          entry.size, link_root};
      if (visit(visited_entry) == WalkStep::Stop) stopped = true;
      if (stopped) return;
    }
  }
};

}  // namespace

base::Result<void> walk_tree(const fs::path& start, const std::string& start_display,
                             const WalkOptions& options, const WalkVisit& visit) {
  std::optional<fs::path> real = resolve_through_links(start);
  if (!real) return base::Error("cannot resolve " + base::path_text(start));
  const fs::path* root = walk_root_holding(options.link_roots, *real);
  if (!root) return base::Error(base::ErrorKind::OutsideRoot, "leads outside the roots");
  auto dir = platform::CheckedDir::open(start, *root);
  if (!dir.ok()) return dir.error();
  Walker walker{options, visit, {}, {}, {}, false};
  // Where the opened folder lies now, should the start have changed since it was resolved.
  const fs::path opened_real = dir->real().value_or(*real);
  walker.walk(*dir, start, opened_real, start_display, 0);
  // A linked folder may hold links of its own: they join the end of the list.
  for (size_t i = 0; i < walker.linked.size() && !walker.should_stop(); ++i) {
    const LinkedDir next = walker.linked[i];
    if (options.through_every_link) walker.visited.clear();
    if (!walker.wanted(next.real, next.depth)) continue;
    auto linked = platform::CheckedDir::open(next.real, next.root);
    if (linked.ok()) walker.walk(*linked, next.path, next.real, next.display, next.depth);
  }
  return base::ok();
}

}  // namespace kavrin::tools
