#include "tools/paths_os.h"

#include <limits.h>

#include <algorithm>
#include <system_error>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "platform/real_path.h"
#include "tools/paths.h"

// The POSIX path rules of the tools: "/" separates, names compare as bytes, links are followed
// one by one.

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

// Named components of a path (root, empty and "." parts left out).
std::vector<std::string> names_of(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p.relative_path()) {
    const std::string s = base::path_text(c);
    if (s.empty() || s == "." || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

constexpr int kMaxLinkHops = 40;

// The system opens no path of PATH_MAX bytes or more: such a path is refused before it is
// resolved, which would otherwise look at every one of its many components.
base::Result<void> refuse_past_path_limit(const fs::path& candidate) {
  size_t bytes = candidate.native().size();
  if (bytes < PATH_MAX) return base::ok();
  return base::Error("Path too long: " + std::to_string(bytes) +
                     " bytes, past the system's limit of " + std::to_string(PATH_MAX) +
                     " bytes (PATH_MAX)");
}

}  // namespace

bool looks_absolute(std::string_view trimmed_path) {
  return !trimmed_path.empty() && trimmed_path.front() == '/';
}

LexicalPath split_lexically(std::string_view path) {
  LexicalPath out;
  out.absolute = looks_absolute(path);
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!out.parts.empty() && out.parts.back() != "..")
        out.parts.pop_back();
      else if (!out.absolute)
        out.parts.emplace_back("..");
    } else if (!part.empty() && part != ".") {
      out.parts.emplace_back(part);
    }
    i = j + 1;
  }
  return out;
}

fs::path normalize_lexically(const fs::path& path) {
  LexicalPath split = split_lexically(base::path_text(path));
  // Joined as text and made a path once: appending name by name copies the path each time.
  std::string out = split.absolute ? "/" : "";
  for (size_t i = 0; i < split.parts.size(); ++i) {
    if (i) out += '/';
    out += split.parts[i];
  }
  return base::path_from_text(out);
}

base::Result<fs::path> canonical_root(const fs::path& dir) {
  if (dir.empty()) return base::Error("Working directory is empty");
  if (auto real = platform::real_path(dir)) return *real;
  return normalize_lexically(dir);
}

bool is_component_prefix(const fs::path& base, const fs::path& path) {
  if (base.has_root_directory() != path.has_root_directory()) return false;
  auto b = names_of(base);
  auto p = names_of(path);
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] != p[i]) return false;
  return true;
}

bool is_within_folder_folded(const fs::path& folder, const fs::path& path) {
  return is_component_prefix(folder, path);
}

bool same_entry_name(std::string_view a, std::string_view b) {
  return a == b;
}

std::optional<fs::path> resolve_through_links(const fs::path& path) {
  // The path is built once, as text: a component is appended, or the last one dropped, in
  // place; the names still to walk are a stack (a link's target pushed in reverse).
  std::vector<std::string> pending = names_of(path);
  std::reverse(pending.begin(), pending.end());
  std::string result = path.has_root_directory() ? "/" : "";
  // How much of `result` is its root ("/" once a link to an absolute target was met).
  auto root = [&] { return result.starts_with('/') ? size_t{1} : size_t{0}; };
  auto drop_last = [&] {
    size_t cut = result.rfind('/');
    result.resize(cut == std::string::npos ? 0 : std::max(cut, root()));
  };
  int hops = 0;
  bool missing = false;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      drop_last();
      continue;
    }
    size_t parent_size = result.size();
    if (result.size() > root()) result += '/';
    result += name;
    if (missing) continue;
    std::error_code ec;
    fs::path next = base::path_from_text(result);
    platform::EntryKind kind = platform::entry_kind(next, ec);
    if (ec || kind == platform::EntryKind::missing) {
      // Nothing more exists from here on: the rest is only text.
      missing = true;
      continue;
    }
    if (kind != platform::EntryKind::link) continue;
    if (++hops > kMaxLinkHops) return std::nullopt;
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    result.resize(parent_size);
    if (target.has_root_directory()) result = "/";
    auto tn = names_of(target);
    pending.insert(pending.end(), tn.rbegin(), tn.rend());
  }
  return base::path_from_text(result);
}

base::Result<fs::path> scoped_candidate(const std::vector<fs::path>& roots,
                                        std::string_view trimmed) {
  fs::path candidate;
  if (looks_absolute(trimmed)) {
    candidate = normalize_lexically(base::path_from_text(trimmed));
  } else {
    fs::path base = KV_TRY(canonical_root(roots[0]));
    candidate = normalize_lexically(base / base::path_from_text(trimmed));
  }
  KV_TRY_VOID(refuse_past_path_limit(candidate));
  for (const auto& root : roots) {
    fs::path c = KV_TRY(canonical_root(root));
    if (is_component_prefix(c, candidate)) return candidate;
  }
  return base::Error("Path traversal denied: " + std::string(trimmed));
}

base::Result<fs::path> unscoped_candidate(const fs::path& work_dir, std::string_view trimmed) {
  fs::path candidate;
  if (looks_absolute(trimmed)) {
    candidate = normalize_lexically(base::path_from_text(trimmed));
  } else {
    fs::path base = KV_TRY(canonical_root(work_dir));
    candidate = normalize_lexically(base / base::path_from_text(trimmed));
  }
  KV_TRY_VOID(refuse_past_path_limit(candidate));
  return candidate;
}

bool is_inside_workspace(std::string_view path, std::optional<std::string_view> work_dir) {
  if (!work_dir) return false;
  std::string_view wd = base::trim(*work_dir);
  if (wd.empty()) return false;
  std::string root = base::path_text(normalize_lexically(base::path_from_text(wd)));
  std::string_view p = base::trim(path);
  std::string full = looks_absolute(p)
                         ? base::path_text(normalize_lexically(base::path_from_text(p)))
                         : base::path_text(normalize_lexically(base::path_from_text(root) /
                                                               base::path_from_text(p)));
  if (full == root) return true;
  if (full.size() <= root.size() || full.compare(0, root.size(), root) != 0) return false;
  return root.back() == '/' || full[root.size()] == '/';
}

std::string relative_display_path(const fs::path& base, const fs::path& path) {
  if (!is_component_prefix(base, path)) return base::lossy_utf8(base::path_text(path));
  auto b = names_of(base);
  auto p = names_of(path);
  if (p.size() == b.size()) return ".";
  std::string out;
  for (size_t i = b.size(); i < p.size(); ++i) {
    if (!out.empty()) out += '/';
    out += p[i];
  }
  return base::lossy_utf8(out);
}

std::string canonical_path_string(const fs::path& path) {
  std::string s = base::path_text(path);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace kavrin::tools
