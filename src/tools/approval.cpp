/*
 * Decides whether a stored allow rule covers a tool call's value. The scope picks the matcher:
 * commands use a case-folded prefix whose remainder may hold no shell control characters, paths
 * use a component-wise prefix after normalizing both sides and making absolute paths under the
 * work dir relative, and any other scope uses a plain case-folded prefix. find_allow_rule filters
 * rules on exact tool and scope before matching. strip_scoped_marker returns the arguments with
 * the kScopedMarker key removed.
 */
#include "tools/approval.h"

#include "base/utf8.h"

namespace kavrin::tools {

namespace {

// A prefix only counts when it ends at a word or path boundary, so rule "git" covers "git status"
// and "git/x" but not "github".
bool is_prefix_separator(char c) {
  return c == ' ' || c == '/' || c == '\\';
}

// Lower-cased `rule` equals lower-cased `value`, or is its prefix ending right before a
// separator; gives the rest of the lower-cased value after the prefix.
bool folded_prefix(std::string_view rule, std::string_view value, std::string* rest) {
  std::string r = base::to_lower(rule);
  std::string v = base::to_lower(value);
  if (v == r) {
    rest->clear();
    return true;
  }
  // Example: rule "npm run", value "NPM run build" lowers to "npm run build"; v[7] is ' ', so rest
  // becomes " build".
  if (v.size() > r.size() && v.compare(0, r.size(), r) == 0 && is_prefix_separator(v[r.size()])) {
    *rest = v.substr(r.size());
    return true;
  }
  return false;
}

// A lone '$' passes; only "$(" counts. Example: rest " build && rm x" stops at '&'.
bool has_shell_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ';' || c == '&' || c == '|' || c == '`' || c == '<' || c == '>' || c == '\r' ||
        c == '\n')
      return true;
    if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') return true;
  }
  return false;
}

// After split_normalized, parts never hold "" or "."; an absolute path never holds "..", and a
// relative one keeps ".." only at its front.
struct SplitPath {
  bool absolute = false;
  std::vector<std::string> parts;
};

SplitPath split_normalized(std::string_view path) {
  SplitPath out;
  out.absolute = !path.empty() && path.front() == '/';
  size_t i = 0;
  // Running to i == size reads the segment after the last '/'; an empty path yields one empty
  // part, which is skipped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // ".." cancels the previous real part; at an absolute root it is dropped ("/../a" gives
      // "/a"), while a relative path keeps it ("a/../../b" gives "../b").
      if (!out.parts.empty() && out.parts.back() != "..")
        out.parts.pop_back();
      else if (!out.absolute)
        out.parts.emplace_back("..");
    } else {
      out.parts.emplace_back(part);
    }
    i = j + 1;
  }
  return out;
}

// An absolute path inside the work dir becomes relative to it.
SplitPath relative_to_work_dir(SplitPath p, std::optional<std::string_view> work_dir) {
  if (!p.absolute || !work_dir) return p;
  std::string_view wd = base::trim(*work_dir);
  if (wd.empty()) return p;
  SplitPath w = split_normalized(wd);
  // Example: work dir "/home/u/proj" turns "/home/u/proj/src/x" into relative [src, x]; the work
  // dir itself becomes empty parts. A relative or longer work dir leaves p unchanged.
  if (!w.absolute || w.parts.size() > p.parts.size()) return p;
  for (size_t i = 0; i < w.parts.size(); ++i)
    if (w.parts[i] != p.parts[i]) return p;
  SplitPath rel;
  rel.parts.assign(p.parts.begin() + static_cast<std::ptrdiff_t>(w.parts.size()), p.parts.end());
  return rel;
}

}  // namespace

bool windows_rule_covers(std::string_view rule_value, std::string_view value) {
  std::string rest;
  return folded_prefix(rule_value, value, &rest);
}

bool command_rule_covers(std::string_view rule_value, std::string_view command) {
  std::string rest;
  if (!folded_prefix(rule_value, command, &rest)) return false;
  // Only the text after the rule is checked, so "git" covers "git log" but not "git log; rm x".
  return !has_shell_control(rest);
}

// Example: "./src//a/../b" gives "src/b"; "" and "." give "."; "/" stays "/".
std::string normalize_rule_path(std::string_view path) {
  SplitPath p = split_normalized(path);
  std::string out = p.absolute ? "/" : "";
  for (size_t i = 0; i < p.parts.size(); ++i) {
    if (i) out += '/';
    out += p.parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

bool path_rule_covers(std::string_view rule_value, std::string_view path,
                      std::optional<std::string_view> work_dir) {
  if (base::is_blank(rule_value) || base::is_blank(path)) return false;
  SplitPath rule = relative_to_work_dir(split_normalized(rule_value), work_dir);
  SplitPath value = relative_to_work_dir(split_normalized(path), work_dir);
  // Both sides go through the work dir first, so an absolute rule inside it can match a relative
  // path; a remaining absolute/relative mismatch never matches.
  if (rule.absolute != value.absolute) return false;
  // Components compare case-sensitively, unlike the other scopes: "src" covers "src/a.c", not
  // "srcx/a.c".
  if (rule.parts.size() > value.parts.size()) return false;
  for (size_t i = 0; i < rule.parts.size(); ++i)
    if (rule.parts[i] != value.parts[i]) return false;
  // A rule for the whole work dir (".") still never covers a path that climbs out of it.
  if (rule.parts.empty() && !value.parts.empty() && value.parts.front() == "..") return false;
  return true;
}

bool find_allow_rule(const std::vector<AllowRule>& rules, std::string_view tool,
                     std::string_view scope, std::string_view value,
                     std::optional<std::string_view> work_dir) {
  // The first covering rule returns true; no rules, or none with matching tool and scope, give
  // false.
  for (const auto& r : rules) {
    if (r.tool != tool || r.scope != scope) continue;
    bool covers = scope == "command" ? command_rule_covers(r.value, value)
                  : scope == "path"  ? path_rule_covers(r.value, value, work_dir)
                                     : windows_rule_covers(r.value, value);
    if (covers) return true;
  }
  return false;
}

// The marker is erased from a copy; a non-object comes back unchanged.
base::Json strip_scoped_marker(const base::Json& arguments) {
  base::Json copy = arguments;
  if (copy.is_object()) copy.erase(kScopedMarker);
  return copy;
}

}  // namespace kavrin::tools
