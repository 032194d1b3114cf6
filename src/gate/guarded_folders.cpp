#include "gate/guarded_folders.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "base/path_text.h"
#include "base/utf8.h"
#include "gate/git_config_files.h"
#include "platform/dir_entry.h"
#include "tools/git_runner.h"
#include "tools/memory_skill_text.h"
#include "tools/paths.h"

namespace kavrin::gate {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> roots_of(const tools::Tool& tool, std::optional<std::string_view> work_dir) {
  std::vector<fs::path> roots;
  if (const auto* p = tool.path_payload()) roots = p->roots();
  if (work_dir && !base::is_blank(*work_dir)) {
    fs::path wd = base::path_from_text(base::trim(*work_dir));
    if (std::find(roots.begin(), roots.end(), wd) == roots.end())
      roots.insert(roots.begin(), std::move(wd));
  }
  std::erase_if(roots, [](const fs::path& r) { return r.empty(); });
  return roots;
}

// The path as written (absolute, normalised) and where it really leads.
std::vector<fs::path> both_forms(const fs::path& absolute) {
  std::vector<fs::path> out{tools::normalize_lexically(absolute)};
  if (auto real = tools::resolve_through_links(out.front()); real && *real != out.front())
    out.push_back(*real);
  return out;
}

// The argument a tool changes the file system at, when it is one of the changing tools.
const char* changed_path_key(tools::ToolKind kind) {
  switch (kind) {
    case tools::ToolKind::WriteFile:
    case tools::ToolKind::EditFile:
    case tools::ToolKind::CreateDirectory:
    case tools::ToolKind::DeletePath:
      return "path";
    case tools::ToolKind::CopyPath:
      return "destination_path";
    default:
      return nullptr;
  }
}

// Names git reads instructions from wherever they lie in a work tree: a git dir (or a `.git`
// file naming one), the attributes that pick filter and diff drivers, the submodule list.
bool is_git_control_name(const fs::path& name) {
  const std::string text = base::path_text(name);
  for (std::string_view control : {".git", ".gitattributes", ".gitmodules"})
    if (tools::same_entry_name(text, control)) return true;
  return false;
}

// A directory git would take for a git dir (a HEAD file beside `objects` and `refs`), or would
// once `made` (the name of what the change makes in it, else empty) is there too.
bool looks_like_git_dir(const fs::path& dir, const fs::path& made) {
  std::error_code ec;
  auto has = [&](const char* name, bool is_dir) {
    if (made == base::path_from_text(name)) return true;
    return is_dir ? fs::is_directory(dir / base::path_from_text(name), ec)
                  : fs::is_regular_file(dir / base::path_from_text(name), ec);
  };
  return has("HEAD", false) && has("objects", true) && has("refs", true);
}

// The git dir a `.git` file in `dir` names, if there is one.
std::optional<fs::path> named_git_dir(const fs::path& dir) {
  auto named = tools::git_file_target(dir);
  if (!named) return std::nullopt;
  return tools::normalize_lexically(*named);
}

// Whether a change at `target` (absolute, normalised) inside `root` reaches something git reads
// as instructions: a git control name at any depth below the root, a directory that is (or
// with this change becomes) a git dir, or the git dir that a `.git` file of the root or of a
// directory on the way names.
bool reaches_git_control(const fs::path& root, const fs::path& target) {
  if (!tools::is_component_prefix(root, target)) return false;
  for (const auto& part : target.lexically_relative(root))
    if (is_git_control_name(part)) return true;
  fs::path made;
  for (fs::path dir = target;; made = dir.filename(), dir = dir.parent_path()) {
    if (looks_like_git_dir(dir, made)) return true;
    if (auto named = named_git_dir(dir)) {
      for (const auto& git_dir : both_forms(*named))
        if (tools::is_within_folder_folded(git_dir, target)) return true;
    }
    if (dir == root || !tools::is_component_prefix(root, dir.parent_path())) return false;
  }
}

// Whether a directory copied from `source` brings a git control name along. Past a bound the
// answer is yes: a tree that large is asked about rather than walked to its end.
bool tree_holds_git_control(const fs::path& source) {
  constexpr size_t kWalkedEntries = 100'000;
  if (platform::entry_kind(source) != platform::EntryKind::directory) return false;
  std::error_code ec;
  size_t seen = 0;
  fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++seen > kWalkedEntries || is_git_control_name(it->path().filename())) return true;
    // A link is copied as an entry, never entered (the library would enter a junction).
    if (platform::is_link(it->path())) it.disable_recursion_pending();
  }
  return false;
}

// Whether a change at one of `targets` reaches a file git reads configuration from that lies
// inside one of the (canonical) `roots`: the file itself, or, for a copy, a folder above it.
bool reaches_git_config_file(const std::vector<fs::path>& roots,
                             const std::vector<fs::path>& targets, bool fills_below) {
  std::vector<fs::path> files;
  for (const auto& root : roots)
    for (auto& f : git_config_files(root)) files.push_back(std::move(f));
  for (const auto& file : files) {
    for (const auto& f : both_forms(file)) {
      const bool inside = std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
        return tools::is_within_folder_folded(root, f);
      });
      if (!inside) continue;
      for (const auto& t : targets) {
        if (tools::is_within_folder_folded(f, t)) return true;
        if (fills_below && tools::is_within_folder_folded(t, f)) return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<fs::path> guarded_folders(const tools::Tool& tool,
                                      std::optional<std::string_view> work_dir,
                                      const fs::path& config_dir) {
  std::vector<fs::path> out;
  for (const auto& root : roots_of(tool, work_dir)) {
    auto base = tools::canonical_root(root);
    if (!base.ok()) continue;
    out.push_back(*base / ".kavrin");
    out.push_back(*base / ".git");
  }
  if (!config_dir.empty()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(config_dir, ec);
    out.push_back(ec ? config_dir : absolute);
  }
  return out;
}

bool touches_guarded_folder(const tools::Tool& tool, const base::Json& args,
                            std::optional<std::string_view> work_dir, const fs::path& config_dir) {
  // The save tools write a file of a fixed name, which a planted link can lead anywhere.
  const std::optional<std::string> saved = tools::saved_file_path(tool.kind, args);
  const char* key = changed_path_key(tool.kind);
  if ((!key && !saved) || !args.is_object()) return false;
  std::string_view raw;
  if (saved) {
    raw = *saved;
  } else if (auto it = args.find(key); it != args.end() && it->is_string()) {
    raw = base::trim(it->get_ref<const std::string&>());
  }
  if (raw.empty()) return false;
  std::vector<fs::path> roots = roots_of(tool, work_dir);
  fs::path target;
  if (tools::looks_absolute(raw)) {
    target = base::path_from_text(raw);
  } else {
    if (roots.empty()) return false;
    auto base = tools::canonical_root(roots.front());
    if (!base.ok()) return false;
    target = *base / base::path_from_text(raw);
  }
  const bool fills_below = tool.kind == tools::ToolKind::CopyPath;
  const std::vector<fs::path> targets = both_forms(target);
  std::vector<fs::path> canonical_roots;
  for (const auto& root : roots) {
    auto base = tools::canonical_root(root);
    if (!base.ok()) continue;
    canonical_roots.push_back(*base);
    for (const auto& t : targets)
      if (reaches_git_control(*base, t)) return true;
  }
  if (fills_below) {
    if (auto it = args.find("source_path"); it != args.end() && it->is_string()) {
      std::string_view source = base::trim(it->get_ref<const std::string&>());
      auto resolved = tools::resolve_scoped_path(roots, source);
      // The copy takes the tree a link names, so the walk does too.
      std::optional<fs::path> real;
      if (!source.empty() && resolved.ok()) real = tools::resolve_through_links(*resolved);
      if (real && tree_holds_git_control(*real)) return true;
    }
  }
  if (reaches_git_config_file(canonical_roots, targets, fills_below)) return true;
  for (const auto& folder : guarded_folders(tool, work_dir, config_dir)) {
    for (const auto& f : both_forms(folder)) {
      for (const auto& t : targets) {
        if (tools::is_within_folder_folded(f, t)) return true;
        if (fills_below && tools::is_within_folder_folded(t, f)) return true;
      }
    }
  }
  return false;
}

}  // namespace kavrin::gate
