#include "tools/paths.h"

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/real_path.h"
#include "tools/paths_os.h"

// What every system shares: the checks of a tool's path text and the test of where it really
// leads. The path algebra itself is the system's (paths_os.cpp: POSIX rules; win/paths_os.cpp:
// the Windows rules of tools/win_path, with drive letters, "\\" and "/", shares, device names
// and streams).

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

// The system cuts a path at its first NUL: the call would touch another file than the one
// named, and report it under the name the model gave.
base::Result<void> refuse_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return base::Error("Path contains a NUL byte: " + base::lossy_utf8(path));
  return base::ok();
}

}  // namespace

base::Result<fs::path> resolve_scoped_path(const std::vector<fs::path>& roots,
                                           std::string_view path) {
  std::string_view trimmed = base::trim(path);
  if (trimmed.empty()) return base::Error("Empty path");
  if (roots.empty()) return base::Error("Working directory is empty");
  KV_TRY_VOID(refuse_nul(trimmed));
  fs::path candidate = KV_TRY(scoped_candidate(roots, trimmed));
  auto denied = [&] { return base::Error("Path traversal denied: " + std::string(trimmed)); };

  // Where the path really leads must be inside a root as well.
  if (!real_root_holding(roots, candidate)) return denied();
  return candidate;
}

base::Result<fs::path> resolve_scoped_target(const std::vector<fs::path>& roots,
                                             std::string_view path) {
  fs::path resolved = KV_TRY(resolve_scoped_path(roots, path));
  // The folders on the way are made next, and the library takes no "." or ".." as the last name
  // of a folder to make (it read past its own stack on one under Windows).
  const std::string last = base::path_text(resolved.filename());
  if (last == "." || last == "..")
    return base::Error("Path ends in \"" + last +
                       "\", which names no entry to make: " + base::lossy_utf8(base::trim(path)));
  return resolved;
}

std::optional<fs::path> real_root_holding(const std::vector<fs::path>& roots,
                                          const fs::path& path) {
  std::optional<fs::path> real = resolve_through_links(path);
  if (!real) return std::nullopt;
  for (const auto& root : roots) {
    auto c = canonical_root(root);
    if (!c.ok()) continue;
    std::optional<fs::path> real_root = resolve_through_links(*c);
    if (!real_root || !is_component_prefix(*real_root, *real)) continue;
    // In the form the system reports an opened file's path in, which a descriptor check compares.
    if (auto system_form = platform::real_path(*c)) return system_form;
    return real_root;
  }
  return std::nullopt;
}

base::Result<fs::path> resolve_unscoped_path(const fs::path& work_dir, std::string_view path) {
  std::string_view trimmed = base::trim(path);
  if (trimmed.empty()) return base::Error("Empty path");
  KV_TRY_VOID(refuse_nul(trimmed));
  return unscoped_candidate(work_dir, trimmed);
}

bool lies_within_any(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const auto& root : roots)
    if (is_component_prefix(root, path)) return true;
  return false;
}

bool is_within_any_root(std::string_view path, const std::vector<fs::path>& roots) {
  for (const auto& r : roots)
    if (is_inside_workspace(path, std::string_view(base::path_text(r)))) return true;
  return false;
}

std::string workspace_relative_path(const fs::path& work_dir, const fs::path& path) {
  auto c = canonical_root(work_dir);
  return relative_display_path(c.ok() ? std::move(c).value() : work_dir, path);
}

}  // namespace kavrin::tools
