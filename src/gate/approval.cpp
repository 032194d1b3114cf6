/*
 * Turns a tool call's kind and arguments into the gate's two answers: the question text shown to
 * the user, and whether that question can be skipped. Rules are matched per scope: command rules
 * by a lower-cased prefix whose rest holds no shell control, path rules by lexical components with
 * absolute paths made relative to the work dir, and any other scope by the lower-cased prefix
 * alone. allow_rule_matches sorts each kind into never-asked, always-asked, write, copy, command
 * and read groups and consults find_allow_rule only for the last four; reads also fall back to the
 * work dir and attached dirs.
 */
#include "gate/approval.h"

#include <algorithm>
#include <cctype>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "tools/memory_skill_text.h"
#include "tools/path_ops.h"
#include "tools/paths.h"

namespace kavrin::gate {

// The questions and rules are about the tools' calls: their kinds, arguments and paths.
using base::string_arg;
using tools::copy_call_replaces;
using tools::is_inside_workspace;
using tools::is_within_any_root;
using tools::LexicalPath;
using tools::looks_absolute;
using tools::resolve_unscoped_path;
using tools::split_lexically;
using tools::ToolKind;

namespace {

bool is_prefix_separator(char c) {
  return c == ' ' || c == '/' || c == '\\';
}

// Lower-cased `rule` equals lower-cased `value`, or is its prefix ending right before a
// separator; gives the rest of the lower-cased value after the prefix.
bool folded_prefix(std::string_view rule, std::string_view value, std::string* rest) {
  // Example: rule "git" and value "Git status" lower to "git" and "git status"; index 3 holds a
  // space, so it matches with rest " status". The value "gitx" fails because 'x' is no separator.
  std::string r = base::to_lower(rule);
  std::string v = base::to_lower(value);
  if (v == r) {
    rest->clear();
    return true;
  }
  if (v.size() > r.size() && v.compare(0, r.size(), r) == 0 && is_prefix_separator(v[r.size()])) {
    *rest = v.substr(r.size());
    return true;
  }
  return false;
}

// A lone "$" passes; only "$" followed by "(" counts, and i + 1 is checked against the size before
// that read.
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

// An absolute path inside the work dir becomes relative to it.
LexicalPath relative_to_work_dir(LexicalPath p, std::optional<std::string_view> work_dir) {
  // Example: with work dir /home/u/p, the path /home/u/p/src/a.c gives relative parts src, a.c,
  // while /home/u/q/a.c stays absolute because q differs from p.
  if (!p.absolute || !work_dir) return p;
  std::string_view wd = base::trim(*work_dir);
  if (wd.empty()) return p;
  LexicalPath w = split_lexically(wd);
  // A relative work dir leaves every path unchanged, as does one with more parts than the path.
  if (!w.absolute || w.parts.size() > p.parts.size()) return p;
  for (size_t i = 0; i < w.parts.size(); ++i)
    if (w.parts[i] != p.parts[i]) return p;
  LexicalPath rel;
  // When p is the work dir itself, parts comes out empty.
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
  // An exact match leaves an empty rest and so passes; the rule's own text is never scanned for
  // control characters.
  return !has_shell_control(rest);
}

std::string normalize_rule_path(std::string_view path) {
  LexicalPath p = split_lexically(path);
  // An absolute path whose parts fold away gives "/", a relative one gives "."; split_lexically
  // does the folding, this only joins the parts.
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
  // A blank rule or blank path never matches, so an empty saved value cannot cover every path.
  if (base::is_blank(rule_value) || base::is_blank(path)) return false;
  LexicalPath rule = relative_to_work_dir(split_lexically(rule_value), work_dir);
  LexicalPath value = relative_to_work_dir(split_lexically(path), work_dir);
  // Both sides are rewritten first, so a rule of /w/src with work dir /w becomes src and matches
  // the relative path src/a.c.
  if (rule.absolute != value.absolute) return false;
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
  for (const auto& r : rules) {
    if (r.tool != tool || r.scope != scope) continue;
    // Any scope other than "command" or "path" falls to the lower-cased text match.
    bool covers = scope == "command" ? command_rule_covers(r.value, value)
                  : scope == "path"  ? path_rule_covers(r.value, value, work_dir)
                                     : windows_rule_covers(r.value, value);
    if (covers) return true;
  }
  return false;
}

namespace {

using base::Json;

std::string shown_arg(const Json& args, const char* key) {
  const std::string* v = base::string_arg(args, key);
  return v ? *v : "?";
}

// The trimmed string argument when it is not empty.
std::optional<std::string> trimmed_arg(const Json& args, const char* key) {
  const std::string* v = base::string_arg(args, key);
  if (!v) return std::nullopt;
  // A value of only blanks counts as absent, so allow_rule_matches takes it as no path or command
  // and asks.
  std::string t(base::trim(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

int64_t shown_int_arg(const Json& args, const char* key) {
  return base::int_arg(args, key).value_or(0);
}

// A text of the model's in a desktop or browser question: quoted with its controls visible, and
// when long its head and its tail with the count between, so the question shows the whole action
// and no part of it (a line break, a ">", a run of blanks) hides or fakes another.
std::string quoted_desktop_text(std::string_view text) {
  return base::quoted_head_and_tail(text);
}

// A name (an action, a key, a program) as it is when it is a plain word or path, else quoted.
std::string plain_desktop_name(const std::string& name) {
  // An empty name is not plain and is quoted, so it still shows in the question.
  bool plain = !name.empty();
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '+' && c != '.' && c != '/') plain = false;
  return plain ? name : quoted_desktop_text(name);
}

std::string desktop_point(const Json& args) {
  return "(" + std::to_string(shown_int_arg(args, "x")) + ", " +
         std::to_string(shown_int_arg(args, "y")) + ")";
}

// The browser action and every argument of it that says what it will do; for the actions that
// act in the window in front by its keys, that window.
std::string browser_question(const tools::Tool& tool, const Json& args) {
  const std::string* action = string_arg(args, "action");
  std::string q = "Browser action: " + (action ? plain_desktop_name(*action) : "?");
  const std::pair<const char*, const char*> texts[] = {
      {"url", "url"}, {"js", "script"}, {"selector", "selector"}, {"text", "text"}};
  for (const auto& [key, label] : texts)
    if (const std::string* v = string_arg(args, key))
      q += "\n" + std::string(label) + ": " + quoted_desktop_text(*v);
  // The point line appears when either coordinate is present; a missing one shows as 0.
  if (base::int_arg(args, "x") || base::int_arg(args, "y")) q += "\npoint: " + desktop_point(args);
  const tools::BrowserRunner* runner = tool.browser_runner();
  // Only navigate and find_and_click name the front window, and only when the runner has
  // window_in_front; otherwise the window line is left out.
  if (action && (*action == "navigate" || *action == "find_and_click") && runner &&
      runner->window_in_front) {
    auto front = runner->window_in_front();
    q += "\nwindow: " + (front ? quoted_desktop_text(front->title) + " (" +
                                     plain_desktop_name(front->class_name) + ")"
                               : std::string("none is in front"));
  }
  return q + "\nAllow?";
}

std::string key_question(const Json& args) {
  std::string names;
  if (const Json* keys = base::arg_member(args, "keys"); keys && keys->is_array()) {
    for (const auto& k : *keys) {
      if (!k.is_string()) continue;
      // Non-string entries are skipped without a separator, so ["ctrl", 5, "c"] shows as ctrl+c.
      if (!names.empty()) names += '+';
      names += plain_desktop_name(k.get<std::string>());
    }
  }
  return "Press keys: " + (names.empty() ? "?" : names) + "\nAllow?";
}

std::string scroll_question(const Json& args) {
  auto amount = base::int_arg(args, "amount");
  if (!amount) return "Scroll desktop by ? notch(es)\nAllow?";
  // The tool sends at most 20 notches either way.
  int64_t notches = std::clamp<int64_t>(*amount, -20, 20);
  std::string way = notches > 0 ? "down " : notches < 0 ? "up " : "";
  return "Scroll desktop " + way + "by " + std::to_string(notches < 0 ? -notches : notches) +
         " notch(es) at the mouse pointer\nAllow?";
}

bool is_read_tool(ToolKind k) {
  return k == ToolKind::ListDirectory || k == ToolKind::ReadFile || k == ToolKind::SearchCode;
}

// allow_rule_matches returns true for these before any rule is looked at, so no saved rule spares
// them.
bool is_always_ask_tool(ToolKind k) {
  switch (k) {
    case ToolKind::DeletePath:
    case ToolKind::DesktopClick:
    case ToolKind::DesktopType:
    case ToolKind::DesktopKey:
    case ToolKind::DesktopScroll:
    case ToolKind::DesktopHover:
    case ToolKind::DesktopBrowser:
    case ToolKind::DesktopAppLaunch:
    case ToolKind::Mcp:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string approval_prompt_text(const tools::Tool& tool, const Json& args) {
  switch (tool.kind) {
    case ToolKind::WriteFile:
      return "Write to file: " + shown_arg(args, "path") + "\nAllow?";
    case ToolKind::SaveMemory:
    case ToolKind::SaveSkill:
      // Asked only when the file leads into a guarded folder.
      return "Write to file: " + tools::saved_file_path(tool.kind, args).value_or("?") + "\nAllow?";
    case ToolKind::EditFile: {
      // The count is the length of the "edits" array; without such an array the question shows 0
      // change(s).
      size_t n = 0;
      if (args.is_object()) {
        auto it = args.find("edits");
        if (it != args.end() && it->is_array()) n = it->size();
      }
      return "Edit file: " + shown_arg(args, "path") + " (" + std::to_string(n) +
             " change(s))\nAllow?";
    }
    case ToolKind::RunCommand:
      return "Run command: " + shown_arg(args, "command") + "\nAllow?";
    case ToolKind::DeletePath:
      return "Delete: " + shown_arg(args, "path") + "\nThis is irreversible. Allow?";
    case ToolKind::CopyPath: {
      std::string source = shown_arg(args, "source_path");
      std::string dest = shown_arg(args, "destination_path");
      // A copy that replaces a file is worded as an overwrite of the destination, the one copy
      // case allow_rule_matches asks about.
      if (copy_replaces_files(tool, args))
        return "Overwrite file: " + dest + " (copy of " + source + ")\nAllow?";
      return "Copy: " + source + " -> " + dest + "\nAllow?";
    }
    case ToolKind::CreateDirectory:
      return "Create directory: " + shown_arg(args, "path") + "\nAllow?";
    case ToolKind::DesktopClick:
      return "Click desktop at " + desktop_point(args) + "\nAllow?";
    case ToolKind::DesktopHover:
      return "Move the mouse pointer to " + desktop_point(args) + " (no click)\nAllow?";
    case ToolKind::DesktopKey:
      return key_question(args);
    case ToolKind::DesktopScroll:
      return scroll_question(args);
    case ToolKind::DesktopBrowser:
      return browser_question(tool, args);
    case ToolKind::DesktopType: {
      return "Type text: " + quoted_desktop_text(shown_arg(args, "text")) + "\nAllow?";
    }
    case ToolKind::DesktopAppLaunch: {
      const std::string* app = string_arg(args, "app");
      std::string line = "Launch application: " + (app ? plain_desktop_name(*app) : "?");
      // Each argument quoted: the program gets them as they are, with no shell between.
      if (const Json* list = base::arg_member(args, "args"); list && list->is_array())
        for (const auto& a : *list)
          if (a.is_string()) line += " " + quoted_desktop_text(a.get<std::string>());
      return line + "\nAllow?";
    }
    case ToolKind::Mcp: {
      const auto* p = tool.mcp_payload();
      std::string name = p ? p->tool_name : std::string();
      std::string label = p && p->server ? p->server->label : std::string();
      // Without an MCP payload or server, the missing names show empty between the marks.
      return "Run MCP tool «" + name + "» on server «" + label + "»?\nAllow?";
    }
    default:
      // Read tools, Task and every other unlisted kind get no question text here.
      return {};
  }
}

std::optional<std::string> tool_path_argument(const tools::Tool& tool, const Json& args) {
  if (!is_read_tool(tool.kind)) return std::nullopt;
  return trimmed_arg(args, "path");
}

bool copy_replaces_files(const tools::Tool& tool, const Json& args) {
  const auto* p = tool.path_payload();
  // A non-empty result from copy_call_replaces means at least one existing file would be replaced.
  return tool.kind == ToolKind::CopyPath && p && !copy_call_replaces(args, *p, 1).empty();
}

bool in_attached_dirs(const tools::Tool& tool, std::string_view path) {
  const auto* p = tool.path_payload();
  if (!p || p->attached_dirs.empty()) return false;
  std::string target(base::trim(path));
  if (!looks_absolute(target)) {
    // Relative paths resolve against the work dir, never against an attached dir.
    auto resolved = resolve_unscoped_path(p->work_dir, target);
    // A relative path that fails to resolve counts as outside every attached dir.
    if (!resolved.ok()) return false;
    target = base::path_text(*resolved);
  }
  return is_within_any_root(target, p->attached_dirs);
}

std::optional<std::string> outside_workspace_read_path(const tools::Tool& tool, const Json& args,
                                                       std::optional<std::string_view> work_dir) {
  // Without a usable work dir no read is reported as outside it.
  if (!work_dir) return std::nullopt;
  std::string_view wd = base::trim(*work_dir);
  if (wd.empty()) return std::nullopt;
  auto p = tool_path_argument(tool, args);
  if (!p) return std::nullopt;
  // Checked before resolving, so a path inside the work dir or an attached dir never reaches
  // resolve_unscoped_path here.
  if (is_inside_workspace(*p, wd)) return std::nullopt;
  if (in_attached_dirs(tool, *p)) return std::nullopt;
  auto resolved = resolve_unscoped_path(base::path_from_text(wd), *p);
  if (!resolved.ok()) return std::nullopt;
  return base::path_text(*resolved);
}

bool allow_rule_matches(const tools::Tool& tool, const Json& args,
                        std::optional<std::string_view> work_dir,
                        const std::vector<AllowRule>* rules) {
  const std::string name = tool.registered_name();
  // Task calls are never asked here, whatever rules exist.
  if (tool.kind == ToolKind::Task) return false;
  if (is_always_ask_tool(tool.kind)) return true;
  if (tool.kind == ToolKind::WriteFile || tool.kind == ToolKind::EditFile) {
    auto path = trimmed_arg(args, "path");
    // A write with no usable path is always asked; otherwise only a "path" rule under this tool's
    // registered name spares it.
    if (!path) return true;
    return !(rules && find_allow_rule(*rules, name, "path", *path, work_dir));
  }
  if (tool.kind == ToolKind::CopyPath) {
    // A copy that only adds files runs unasked; one that replaces a file is a write.
    auto dest = trimmed_arg(args, "destination_path");
    // Only the destination is matched against path rules; the source plays no part.
    if (!dest || !copy_replaces_files(tool, args)) return false;
    return !(rules && find_allow_rule(*rules, name, "path", *dest, work_dir));
  }
  if (tool.kind == ToolKind::RunCommand) {
    auto command = trimmed_arg(args, "command");
    // The command is matched as trimmed, the form command_rule_covers expects.
    if (!command) return true;
    return !(rules && find_allow_rule(*rules, name, "command", *command, work_dir));
  }
  if (is_read_tool(tool.kind)) {
    auto path = trimmed_arg(args, "path");
    // A matching rule spares even a read outside the work dir; without one, a read is asked only
    // when its path leaves both the work dir and every attached dir.
    if (path && rules && find_allow_rule(*rules, name, "path", *path, work_dir)) return false;
    // A read with no path or no work dir runs unasked.
    if (!path || !work_dir) return false;
    std::string_view wd = base::trim(*work_dir);
    if (wd.empty()) return false;
    return !is_inside_workspace(*path, wd) && !in_attached_dirs(tool, *path);
  }
  // Every other kind, such as CreateDirectory or SaveMemory, runs unasked here.
  return false;
}

base::Json strip_scoped_marker(const base::Json& arguments) {
  base::Json copy = arguments;
  // Non-object arguments are returned as they are.
  if (copy.is_object()) copy.erase(kScopedMarker);
  return copy;
}

}  // namespace kavrin::gate
