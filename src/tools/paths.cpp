#include "tools/paths.h"

#include <algorithm>
#include <deque>
#include <system_error>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/real_path.h"
#include "tools/win_path.h"

// The Windows build applies the Windows path algebra of tools/win_path to these paths (drive
// letters, "\\" and "/", shares, device names and streams); the other builds the POSIX rules.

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

#ifdef _WIN32

// The canonical form of an existing directory, as win_path asks for it.
std::optional<std::string> real_dir_text(std::string_view dir) {
  auto real = platform::real_path(base::path_from_text(dir));
  if (!real) return std::nullopt;
  return base::path_text(*real);
}

std::string stripped_text(const fs::path& p) {
  return winpath::strip_verbatim_prefix(base::path_text(p));
}

#else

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

#endif

}  // namespace

bool looks_absolute(std::string_view trimmed_path) {
#ifdef _WIN32
  return winpath::looks_absolute(trimmed_path);
#else
  return !trimmed_path.empty() && trimmed_path.front() == '/';
#endif
}

LexicalPath split_lexically(std::string_view path) {
  LexicalPath out;
#ifdef _WIN32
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
#else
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
#endif
}

fs::path normalize_lexically(const fs::path& path) {
#ifdef _WIN32
  return base::path_from_text(winpath::normalize_lexically(base::path_text(path)));
#else
  LexicalPath split = split_lexically(base::path_text(path));
  fs::path out = split.absolute ? fs::path("/") : fs::path();
  for (const auto& s : split.parts) out /= base::path_from_text(s);
  return out;
#endif
}

base::Result<fs::path> canonical_root(const fs::path& dir) {
#ifdef _WIN32
  return base::path_from_text(KV_TRY(winpath::canonical_root(base::path_text(dir), real_dir_text)));
#else
  if (dir.empty()) return base::Error("Working directory is empty");
  if (auto real = platform::real_path(dir)) return *real;
  return normalize_lexically(dir);
#endif
}

bool is_component_prefix(const fs::path& base, const fs::path& path) {
#ifdef _WIN32
  return winpath::is_component_prefix(stripped_text(base), stripped_text(path));
#else
  if (base.has_root_directory() != path.has_root_directory()) return false;
  auto b = names_of(base);
  auto p = names_of(path);
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] != p[i]) return false;
  return true;
#endif
}

bool is_within_folder_folded(const fs::path& folder, const fs::path& path) {
#ifdef _WIN32
  return winpath::is_inside_workspace(base::path_text(path), base::path_text(folder));
#else
  return is_component_prefix(folder, path);
#endif
}

bool same_entry_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
  return base::to_lower(a) == base::to_lower(b);
#else
  return a == b;
#endif
}

std::optional<fs::path> resolve_through_links(const fs::path& path) {
#ifdef _WIN32
  // The deepest part that exists is resolved by the system (links, junctions and mount points
  // alike); the missing rest is only text.
  fs::path existing = path;
  std::vector<fs::path> missing;
  std::error_code ec;
  while (!fs::exists(existing, ec)) {
    fs::path parent = existing.parent_path();
    if (parent == existing || existing.filename().empty()) return std::nullopt;
    missing.push_back(existing.filename());
    existing = std::move(parent);
  }
  std::optional<fs::path> real = platform::real_path(existing);
  if (!real) return std::nullopt;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) *real /= *it;
  return real;
#else
  std::deque<std::string> pending;
  for (auto& n : names_of(path)) pending.push_back(n);
  fs::path result = path.root_path();
  int hops = 0;
  bool missing = false;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      if (result.has_relative_path()) result = result.parent_path();
      continue;
    }
    fs::path next = result / base::path_from_text(name);
    if (missing) {
      result = std::move(next);
      continue;
    }
    std::error_code ec;
    fs::file_status st = fs::symlink_status(next, ec);
    if (ec || !fs::exists(st)) {
      // Nothing more exists from here on: the rest is only text.
      missing = true;
      result = std::move(next);
      continue;
    }
    if (fs::is_symlink(st)) {
      if (++hops > kMaxLinkHops) return std::nullopt;
      fs::path target = fs::read_symlink(next, ec);
      if (ec) return std::nullopt;
      if (target.has_root_directory()) result = target.root_path();
      auto tn = names_of(target);
      pending.insert(pending.begin(), tn.begin(), tn.end());
      continue;
    }
    result = std::move(next);
  }
  return result;
#endif
}

base::Result<fs::path> resolve_scoped_path(const std::vector<fs::path>& roots,
                                           std::string_view path) {
  std::string_view trimmed = base::trim(path);
  if (trimmed.empty()) return base::Error("Empty path");
  if (roots.empty()) return base::Error("Working directory is empty");
  KV_TRY_VOID(refuse_nul(trimmed));
#ifdef _WIN32
  // The lexical test, device names and streams included, is the Windows algebra's.
  std::vector<std::string> root_texts;
  for (const auto& r : roots) root_texts.push_back(base::path_text(r));
  fs::path candidate = base::path_from_text(
      KV_TRY(winpath::resolve_scoped_path(root_texts, trimmed, real_dir_text)));
  auto denied = [&] { return base::Error("Path traversal denied: " + std::string(trimmed)); };
#else
  fs::path candidate;
  if (looks_absolute(trimmed)) {
    candidate = normalize_lexically(base::path_from_text(trimmed));
  } else {
    fs::path base = KV_TRY(canonical_root(roots[0]));
    candidate = normalize_lexically(base / base::path_from_text(trimmed));
  }
  auto denied = [&] { return base::Error("Path traversal denied: " + std::string(trimmed)); };

  bool inside = false;
  for (const auto& root : roots) {
    fs::path c = KV_TRY(canonical_root(root));
    if (is_component_prefix(c, candidate)) {
      inside = true;
      break;
    }
  }
  if (!inside) return denied();
#endif

  // Where the path really leads must be inside a root as well.
  std::optional<fs::path> real = resolve_through_links(candidate);
  if (!real) return denied();
  for (const auto& root : roots) {
    auto c = canonical_root(root);
    if (!c.ok()) continue;
    std::optional<fs::path> real_root = resolve_through_links(*c);
    if (real_root && is_component_prefix(*real_root, *real)) return candidate;
  }
  return denied();
}

base::Result<fs::path> resolve_unscoped_path(const fs::path& work_dir, std::string_view path) {
  std::string_view trimmed = base::trim(path);
  if (trimmed.empty()) return base::Error("Empty path");
  KV_TRY_VOID(refuse_nul(trimmed));
#ifdef _WIN32
  return base::path_from_text(
      KV_TRY(winpath::resolve_unscoped_path(base::path_text(work_dir), trimmed, real_dir_text)));
#else
  if (looks_absolute(trimmed)) return normalize_lexically(base::path_from_text(trimmed));
  fs::path base = KV_TRY(canonical_root(work_dir));
  return normalize_lexically(base / base::path_from_text(trimmed));
#endif
}

bool is_inside_workspace(std::string_view path, std::optional<std::string_view> work_dir) {
#ifdef _WIN32
  return winpath::is_inside_workspace(path, work_dir);
#else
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
#endif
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

std::string relative_display_path(const fs::path& base, const fs::path& path) {
#ifdef _WIN32
  // The base is canonical already: no second look-up.
  return base::lossy_utf8(
      winpath::workspace_relative_path(base::path_text(base), base::path_text(path), nullptr));
#else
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
#endif
}

std::string canonical_path_string(const fs::path& path) {
#ifdef _WIN32
  return winpath::canonical_path_string(base::path_text(path));
#else
  std::string s = base::path_text(path);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
#endif
}

}  // namespace kavrin::tools
