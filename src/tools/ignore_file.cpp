/*
 * Turns the ignore file's text into patterns, reads that file from the work dir, and decides
 * whether a work-dir-relative path is hidden. load_ignore_file feeds parse_ignore_patterns.
 * is_path_ignored then splits the path at "/" and asks pattern_matches about each pattern, newest
 * line first. render_ignore_patterns writes parsed patterns back as lines. The loaded rules are
 * returned by value and share no state between calls.
 */
#include "tools/ignore_file.h"

#include "base/path_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/root_file.h"
#include "tools/glob.h"

namespace kavrin::tools {

namespace {

std::vector<std::string> split_slash(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find('/', start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string join_slash(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// A single unanchored segment may match any one component, so "*.log" hides "a/x.log". Any other
// pattern is matched against each leading prefix of the path, so "a/b" hides "a/b/c" through the
// prefix "a/b". Everything under a matched prefix is therefore covered.
bool pattern_matches(const IgnorePattern& p, const std::vector<std::string>& parts) {
  if (p.segments.size() == 1 && !p.anchored) {
    for (const auto& part : parts)
      if (glob_match(p.segments[0], part)) return true;
    return false;
  }
  std::string text = join_slash(p.segments, p.segments.size());
  if (text.size() > 1 && text.compare(0, 2, "./") == 0) text.erase(0, 2);
  std::string prefix;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) prefix += '/';
    prefix += parts[i];
    if (glob_match(text, prefix)) return true;
  }
  return false;
}

}  // namespace

// The markers are peeled in this order: "!" first, then a trailing "/", then a leading "/". So
// "!/build/" ends as a negated, anchored, directory-only "build". Lines that are left empty after
// peeling are dropped.
std::vector<IgnorePattern> parse_ignore_patterns(std::string_view text) {
  std::vector<IgnorePattern> out;
  base::for_each_line(text, [&](std::string_view raw) {
    std::string_view line = base::trim(raw);
    if (line.empty() || line.front() == '#') return;
    IgnorePattern p;
    if (line.front() == '!') {
      p.negated = true;
      line = base::trim(line.substr(1));
      if (line.empty()) return;
    }
    if (line.back() == '/') {
      if (line == "/") return;
      p.directory_only = true;
      line.remove_suffix(1);
    }
    if (line.front() == '/') {
      p.anchored = true;
      line.remove_prefix(1);
      if (line.empty()) return;
    }
    p.segments = split_slash(line);
    out.push_back(std::move(p));
  });
  return out;
}

IgnoreRules load_ignore_file(const std::filesystem::path& work_dir) {
  IgnoreRules rules;
  std::filesystem::path file = work_dir / base::path_from_text(IGNORE_FILE_NAME);
  auto text = platform::read_root_file(
      file, {.max_bytes = platform::kSettingsFileMaxBytes, .root = work_dir});
  // Rules from a missing or non-UTF-8 file stay empty, and file_path stays unset.
  if (!text || !base::is_valid_utf8(*text)) return rules;
  rules.patterns = parse_ignore_patterns(*text);
  rules.file_path = std::move(file);
  return rules;
}

bool is_path_ignored(const IgnoreRules& rules, std::string_view path) {
  if (rules.patterns.empty()) return false;
  while (path.size() >= 2 && path.compare(0, 2, "./") == 0) path.remove_prefix(2);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return false;
  std::vector<std::string> parts = split_slash(path);
  // The scan runs from the last pattern back, so the last matching line decides. A negated match
  // returns false at once, before any earlier line is tried.
  for (auto it = rules.patterns.rbegin(); it != rules.patterns.rend(); ++it)
    if (pattern_matches(*it, parts)) return !it->negated;
  return false;
}

std::vector<std::string> render_ignore_patterns(const std::vector<IgnorePattern>& patterns) {
  std::vector<std::string> out;
  out.reserve(patterns.size());
  for (const auto& p : patterns) {
    std::string line = p.negated ? "!" : "";
    line += join_slash(p.segments, p.segments.size());
    if (p.directory_only) line += '/';
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace kavrin::tools
