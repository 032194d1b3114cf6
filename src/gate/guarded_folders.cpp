#include "gate/guarded_folders.h"

#include <algorithm>
#include <system_error>

#include "base/utf8.h"
#include "tools/paths.h"

namespace kavrin::gate {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> roots_of(const tools::Tool& tool, std::optional<std::string_view> work_dir) {
  std::vector<fs::path> roots;
  if (const auto* p = tool.path_payload()) roots = p->roots();
  if (work_dir && !base::is_blank(*work_dir)) {
    fs::path wd(base::trim(*work_dir));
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
  const char* key = changed_path_key(tool.kind);
  if (!key || !args.is_object()) return false;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return false;
  std::string_view raw = base::trim(it->get_ref<const std::string&>());
  if (raw.empty()) return false;
  std::vector<fs::path> roots = roots_of(tool, work_dir);
  fs::path target;
  if (tools::looks_absolute(raw)) {
    target = fs::path(raw);
  } else {
    if (roots.empty()) return false;
    auto base = tools::canonical_root(roots.front());
    if (!base.ok()) return false;
    target = *base / fs::path(raw);
  }
  const bool fills_below = tool.kind == tools::ToolKind::CopyPath;
  const std::vector<fs::path> targets = both_forms(target);
  for (const auto& folder : guarded_folders(tool, work_dir, config_dir)) {
    for (const auto& f : both_forms(folder)) {
      for (const auto& t : targets) {
        if (tools::is_component_prefix(f, t)) return true;
        if (fills_below && tools::is_component_prefix(t, f)) return true;
      }
    }
  }
  return false;
}

}  // namespace kavrin::gate
