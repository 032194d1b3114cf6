#include "tools/list_directory.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/checked_dir.h"
#include "platform/dir_entry.h"
#include "tools/fs_errors.h"
#include "tools/ignore_file.h"
#include "tools/paths.h"
#include "tools/tool_args.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

std::string format_file_size(uint64_t n) {
  char buf[64];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "(%llu B)", static_cast<unsigned long long>(n));
  } else if (n < 1048576) {
    // printf rounds an exact tie of the binary value to the even digit.
    std::snprintf(buf, sizeof buf, "(%.1f KB)", static_cast<double>(n) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "(%.1f MB)", static_cast<double>(n) / 1048576.0);
  }
  return buf;
}

namespace {

// Why the folder could not be opened: the system's reason alone for a path that is missing or
// not a folder, the whole error for one that leads outside its root.
std::string not_listed_text(const fs::path& dir, const base::Error& why) {
  const std::string head = "Cannot list directory: ";
  if (why.is(base::ErrorKind::OutsideRoot)) return head + why.message();
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (ec) return head + fs_error_text(ec);
  if (!fs::is_directory(st))
    return head + fs_error_text(std::make_error_code(std::errc::not_a_directory));
  return head + why.message();
}

}  // namespace

base::Result<ToolResult> list_directory_tool(const base::Json& args,
                                             const PathToolPayload& payload) {
  const std::string* raw = string_arg(args, "path");
  bool given = raw && !base::is_blank(*raw);
  bool scoped = given && has_scoped_marker(args);
  fs::path dir = scoped ? KV_TRY(resolve_unscoped_path(payload.work_dir, *raw))
                        : KV_TRY(resolve_scoped_path(payload.roots(), given ? *raw : "."));
  IgnoreRules rules = load_ignore_file(payload.work_dir);

  // The folder is opened once and checked to lie in the root the path resolved into; every
  // entry is then looked at relative to what was opened, so a folder on the way swapped for a
  // link meanwhile cannot show what lies outside.
  std::optional<fs::path> within =
      scoped ? resolve_through_links(dir) : real_root_holding(payload.roots(), dir);
  if (!within)
    return tool_result_failure("Cannot list directory: Path traversal denied: " +
                               (given ? *raw : std::string(".")));
  auto opened = platform::CheckedDir::open(dir, *within);
  if (!opened.ok()) return tool_result_failure(not_listed_text(dir, opened.error()));

  // Links are shown only while they lead inside the roots (or the approved directory).
  std::vector<fs::path> allowed;
  for (const auto& r : payload.roots()) {
    auto c = canonical_root(r);
    if (!c.ok()) continue;
    if (auto real = resolve_through_links(*c)) allowed.push_back(*real);
  }
  if (scoped) allowed.push_back(*within);

  std::error_code ec;
  const std::vector<platform::CheckedEntry> entries = opened->list_entries(ec);
  if (ec) return tool_result_failure("Cannot list directory: " + fs_error_text(ec));

  auto base_c = canonical_root(payload.work_dir);
  fs::path base = base_c.ok() ? std::move(base_c).value() : payload.work_dir;
  size_t hidden = 0;
  bool truncated = false;
  std::vector<std::string> lines;
  for (const platform::CheckedEntry& entry : entries) {
    const fs::path p = dir / base::path_from_text(entry.name);
    if (is_path_ignored(rules, relative_display_path(base, p))) {
      ++hidden;
      continue;
    }
    // A link that leads nowhere is an entry like any other (a model asked to mend it must see
    // it); one that leads out of the roots is left out, its target unseen.
    const bool broken = entry.kind == platform::EntryKind::link && !entry.link_target;
    if (entry.kind == platform::EntryKind::link && !broken &&
        !lies_within_any(*entry.link_target, allowed))
      continue;
    if (lines.size() == LIST_DIRECTORY_LIMIT) {
      // Another entry would be listed: the cut is real.
      truncated = true;
      break;
    }
    std::string name = base::is_valid_utf8(entry.name) ? entry.name : "?";
    bool is_dir = entry.target_kind == platform::EntryKind::directory;
    std::string size_text;
    if (entry.target_kind == platform::EntryKind::file) size_text = format_file_size(entry.size);
    if (broken) size_text = "(broken link)";
    lines.push_back("[" + std::string(is_dir ? "dir" : "file") + "] " + name + " " + size_text);
  }
  if (truncated)
    lines.push_back("... truncated at " + std::to_string(LIST_DIRECTORY_LIMIT) + " entries");
  std::sort(lines.begin(), lines.end());

  std::string header = relative_display_path(base, dir);
  std::string note =
      hidden > 0 ? "\n... " + std::to_string(hidden) + " 项被 .kavrinignore 忽略" : "";
  if (lines.empty()) return tool_result_success(header + "/ (empty)" + note);
  std::string out = header + "/\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return tool_result_success(out + note);
}

}  // namespace kavrin::tools
