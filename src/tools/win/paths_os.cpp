#include "tools/paths_os.h"

#include <algorithm>
#include <system_error>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/real_path.h"
#include "tools/paths.h"
#include "tools/win_path.h"

// The Windows path rules of the tools: the algebra of tools/win_path (drive letters, "\\" and
// "/", shares, device names and streams, names compared without case); links, junctions and
// mount points are resolved by the system.

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

// The canonical form of an existing directory, as win_path asks for it.
std::optional<std::string> real_dir_text(std::string_view dir) {
  auto real = platform::real_path(base::path_from_text(dir));
  if (!real) return std::nullopt;
  return base::path_text(*real);
}

std::string stripped_text(const fs::path& p) {
  return winpath::strip_verbatim_prefix(base::path_text(p));
}

}  // namespace

bool looks_absolute(std::string_view trimmed_path) {
  return winpath::looks_absolute(trimmed_path);
}

LexicalPath split_lexically(std::string_view path) {
  LexicalPath out;
  // The drive (or share) is the first name, its letter in capitals: "c:/a" and "C:\\a" agree.
  winpath::Parsed parsed = winpath::parse(winpath::normalize_lexically(path));
  out.absolute = winpath::looks_absolute(path) || parsed.root;
  if (!parsed.prefix.empty()) {
    std::string prefix = parsed.prefix;
    std::replace(prefix.begin(), prefix.end(), '/', '\\');
    if (parsed.kind == winpath::Parsed::Kind::Disk) prefix = base::ascii_upper(prefix);
    out.parts.push_back(std::move(prefix));
  }
  for (auto& part : parsed.parts) {
    // A rooted path does not climb above its root.
    if (part == ".." && parsed.root && out.parts.size() <= (parsed.prefix.empty() ? 0u : 1u))
      continue;
    out.parts.push_back(std::move(part));
  }
  return out;
}

fs::path normalize_lexically(const fs::path& path) {
  return base::path_from_text(winpath::normalize_lexically(base::path_text(path)));
}

base::Result<fs::path> canonical_root(const fs::path& dir) {
  return base::path_from_text(KV_TRY(winpath::canonical_root(base::path_text(dir), real_dir_text)));
}

bool is_component_prefix(const fs::path& base, const fs::path& path) {
  return winpath::is_component_prefix(stripped_text(base), stripped_text(path));
}

bool is_within_folder_folded(const fs::path& folder, const fs::path& path) {
  return winpath::is_inside_workspace(base::path_text(path), base::path_text(folder));
}

bool same_entry_name(std::string_view a, std::string_view b) {
  return base::to_lower(a) == base::to_lower(b);
}

std::optional<fs::path> resolve_through_links(const fs::path& path) {
  // The deepest part that exists is resolved by the system (links, junctions and mount points
  // alike); the missing rest is only text.
  fs::path existing = path;
  std::vector<fs::path> missing;
  std::error_code ec;
  while (!fs::exists(existing, ec)) {
    fs::path parent = existing.parent_path();
    if (parent == existing || existing.filename().empty()) return std::nullopt;
    // Appended to the real path, a "." or ".." would say another place than the text meant.
    if (existing.filename() == "." || existing.filename() == "..") return std::nullopt;
    missing.push_back(existing.filename());
    existing = std::move(parent);
  }
  std::optional<fs::path> real = platform::real_path(existing);
  if (!real) return std::nullopt;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) *real /= *it;
  return real;
}

base::Result<fs::path> scoped_candidate(const std::vector<fs::path>& roots,
                                        std::string_view trimmed) {
  // The lexical test, device names and streams included, is the Windows algebra's.
  std::vector<std::string> root_texts;
  for (const auto& r : roots) root_texts.push_back(base::path_text(r));
  return base::path_from_text(
      KV_TRY(winpath::resolve_scoped_path(root_texts, trimmed, real_dir_text)));
}

base::Result<fs::path> unscoped_candidate(const fs::path& work_dir, std::string_view trimmed) {
  return base::path_from_text(
      KV_TRY(winpath::resolve_unscoped_path(base::path_text(work_dir), trimmed, real_dir_text)));
}

bool is_inside_workspace(std::string_view path, std::optional<std::string_view> work_dir) {
  return winpath::is_inside_workspace(path, work_dir);
}

std::string relative_display_path(const fs::path& base, const fs::path& path) {
  // The base is canonical already: no second look-up.
  return base::lossy_utf8(
      winpath::workspace_relative_path(base::path_text(base), base::path_text(path), nullptr));
}

std::string canonical_path_string(const fs::path& path) {
  return winpath::canonical_path_string(base::path_text(path));
}

}  // namespace kavrin::tools
