#include "tools/read_write_file.h"

#include <system_error>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/checked_dir.h"
#include "platform/fs.h"
#include "platform/held_file.h"
#include "tools/file_text.h"
#include "tools/fs_errors.h"
#include "tools/ignore_file.h"
#include "tools/paths.h"
#include "tools/rules_files.h"
#include "tools/tool_args.h"
#include "tools/undo_history.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Bytes read for a cut: enough for READ_FILE_CUT characters of any width.
constexpr size_t kCutReadBytes = 4 * READ_FILE_CUT;

// Drops a character that the cut split at the end (at most three bytes).
void drop_split_character(std::string& s) {
  size_t n = s.size();
  size_t back = 0;
  while (back < 3 && back < n && (static_cast<unsigned char>(s[n - 1 - back]) & 0xC0) == 0x80)
    ++back;
  if (back == n) return;
  auto lead = static_cast<unsigned char>(s[n - 1 - back]);
  size_t want = lead < 0x80           ? 1
                : (lead >> 5) == 0x6  ? 2
                : (lead >> 4) == 0xE  ? 3
                : (lead >> 3) == 0x1E ? 4
                                      : 0;
  if (want > back + 1) s.resize(n - 1 - back);
}

base::Result<fs::path> resolve_for_read(const base::Json& args, const PathToolPayload& payload,
                                        const std::string& raw, bool& ignored) {
  ignored = false;
  if (has_scoped_marker(args)) return resolve_unscoped_path(payload.work_dir, raw);
  fs::path resolved = KV_TRY(resolve_scoped_path(payload.roots(), raw));
  IgnoreRules rules = load_ignore_file(payload.work_dir);
  ignored = is_path_ignored(rules, workspace_relative_path(payload.work_dir, resolved));
  return resolved;
}

}  // namespace

base::Result<ToolResult> read_file_tool(const base::Json& args, const PathToolPayload& payload) {
  const std::string* raw = string_arg(args, "path");
  if (!raw) return base::Error("Missing 'path' argument");
  bool ignored = false;
  fs::path resolved = KV_TRY(resolve_for_read(args, payload, *raw, ignored));
  if (ignored)
    return tool_result_failure("Cannot read " + *raw + ": 文件在 .kavrinignore 中被忽略");

  std::error_code ec;
  fs::file_status st = fs::status(resolved, ec);
  if (ec) return tool_result_failure("Cannot read " + *raw + ": " + fs_error_text(ec));
  if (!fs::is_regular_file(st)) return tool_result_failure(*raw + " is not a file");

  // What is read is what was checked: the opened file's own path must lie in the root the
  // path resolved into, so a folder on the way swapped for a link since leads nowhere.
  platform::RegularFileLimits limits;
  if (!has_scoped_marker(args)) {
    limits.within = real_root_holding(payload.roots(), resolved);
    if (!limits.within) return base::Error("Path traversal denied: " + *raw);
  }
  auto file = platform::HeldFile::open(resolved, limits);
  if (!file.ok() && file.error().is(base::ErrorKind::OutsideRoot))
    return base::Error("Path traversal denied: " + *raw);
  if (!file.ok()) return tool_result_failure("Cannot read " + *raw + ": " + file.error().message());
  size_t size = file->size();
  size_t want = size <= READ_FILE_CUT ? size : kCutReadBytes;
  std::string text;
  auto read = file->read_pieces([&](std::string_view piece) {
    text.append(piece.substr(0, want - text.size()));
    return text.size() < want;
  });
  if (!read.ok()) return base::Error(read.error().message());

  std::string body;
  if (size <= READ_FILE_CUT) {
    if (!base::is_valid_utf8(text)) return base::Error(kNotUtf8);
    body = number_lines(text);
  } else {
    if (text.size() < size) drop_split_character(text);
    if (!base::is_valid_utf8(text)) return base::Error(kNotUtf8);
    body = std::string(base::take_chars(text, READ_FILE_CUT)) + "\n\n[... file truncated at " +
           std::to_string(READ_FILE_CUT) + " bytes, total " + std::to_string(size) + " bytes]";
  }

  auto rules = collect_nested_rules_for_path(resolved, payload.roots());
  if (!rules) return tool_result_success(std::move(body));
  std::string dir = base::lossy_utf8(base::path_text(resolved.parent_path()));
  return tool_result_success(body + "\n\n## 目录记忆（" + dir +
                             " 及上级目录的 CLAUDE.md / AGENTS.md）\n\n" + *rules);
}

base::Result<ToolResult> write_file_tool(const base::Json& args, const PathToolPayload& payload) {
  const std::string* raw = string_arg(args, "path");
  if (!raw) return base::Error("Missing 'path' argument");
  const std::string* content = string_arg(args, "content");
  if (!content) return base::Error("Missing 'content' argument");
  fs::path resolved = KV_TRY(resolve_scoped_target(payload.roots(), *raw));
  {
    // Said here with the model's own path; the atomic write would name the resolved one.
    std::error_code ec;
    if (fs::is_directory(fs::status(resolved, ec)))
      return base::Error("Cannot write " + *raw + ": " +
                         fs_error_text(std::make_error_code(std::errc::is_a_directory)));
  }

  // The folder the file lands in is checked on its descriptor, as the read checks the file.
  auto within = real_root_holding(payload.roots(), resolved);
  if (!within) return base::Error("Path traversal denied: " + *raw);
  // Missing folders are made from the deepest one that is there, opened once and checked,
  // downwards: a folder on the way swapped for a link meanwhile gets nothing made through it.
  // (With no folder missing the file's own folder is checked by the write.)
  const fs::path parent = resolved.parent_path();
  uint64_t made = 0;
  std::error_code ec;
  if (!fs::exists(fs::status(parent, ec))) {
    auto folder = platform::CheckedDir::open_making(parent, *within, made);
    if (!folder.ok())
      return base::Error("Could not write " + *raw + ": " + folder.error().message() + "; " +
                         folders_made_text(made));
  }
  UndoNote undo_note = record_before_change(resolved, payload.roots());
  auto w = platform::write_file_atomic(resolved, *content, {.within = std::move(within)});
  if (!w.ok() && w.error().is(base::ErrorKind::OutsideRoot))
    return base::Error("Path traversal denied: " + *raw +
                       (made == 0 ? "" : "; " + folders_made_text(made)));
  if (!w.ok()) return base::Error(w.error().message());
  return tool_result_success("Wrote " + std::to_string(count_lines(*content)) + " lines (" +
                             std::to_string(content->size()) + " bytes) to " + *raw +
                             (undo_note ? "\n" + *undo_note : ""));
}

}  // namespace kavrin::tools
