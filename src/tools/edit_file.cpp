/*
 * Carries out edit_file. It resolves the path within the payload's roots and reads the file as a
 * regular UTF-8 file held inside the root it resolved into. It then applies each edit in order to
 * an in-memory copy, and each edit's old_text must occur exactly once in the text as the earlier
 * edits left it. A missing field gives an error value, and a not-found or ambiguous match gives a
 * failed result; either way nothing is written. When at least one edit changed the text, an undo
 * snapshot is recorded and the file is written atomically. The result reports the byte delta and
 * one summary line per edit.
 */
#include "tools/edit_file.h"

#include <string>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "tools/file_text.h"
#include "tools/paths.h"
#include "tools/tool_args.h"
#include "tools/undo_history.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

// Non-overlapping occurrences, left to right; an empty needle matches at every character
// boundary.
size_t count_occurrences(std::string_view hay, std::string_view needle, size_t& first) {
  // An empty needle counts characters plus one: "ab" gives 3. So an empty old_text can be unique
  // only in an empty file, where it inserts new_text.
  if (needle.empty()) {
    first = 0;
    return base::char_count(hay) + 1;
  }
  size_t count = 0;
  size_t pos = hay.find(needle);
  // first is the leftmost match, or npos when nothing matches. The caller uses it only when the
  // count is exactly 1.
  first = pos;
  while (pos != std::string_view::npos) {
    ++count;
    // The search resumes after the whole match, so "aa" in "aaaa" counts 2, not 3.
    pos = hay.find(needle, pos + needle.size());
  }
  return count;
}

}  // namespace

base::Result<ToolResult> edit_file_tool(const base::Json& args, const PathToolPayload& payload) {
  const std::string* raw = string_arg(args, "path");
  if (!raw) return base::Error("Missing 'path' argument");
  auto edits_it = args.find("edits");
  if (edits_it == args.end() || !edits_it->is_array()) return base::Error("Missing 'edits' array");
  const base::Json& edits = *edits_it;
  // An empty edits array is a failed result, while a missing or non-array edits is an error value.
  if (edits.empty()) return tool_result_failure("No edits provided.");
  if (edits.size() > EDIT_FILE_MAX_EDITS)
    return tool_result_failure("Too many edits (" + std::to_string(edits.size()) +
                               ") — maximum is " + std::to_string(EDIT_FILE_MAX_EDITS) +
                               " per call.");
  // A path that cannot be resolved within the roots returns the resolver's error as the error
  // value.
  fs::path resolved = KV_TRY(resolve_scoped_path(payload.roots(), *raw));

  // Read as read_file reads: only a regular file (a pipe would block), and only when the opened
  // file itself still lies in the root the path resolved into.
  {
    std::error_code ec;
    fs::file_status st = fs::status(resolved, ec);
    // A missing path or a failed stat falls through to the read below, which reports its own
    // failure. A directory falls through as well.
    if (!ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st))
      return tool_result_failure("Cannot read " + *raw + ": not a regular file");
  }
  // An empty answer means the resolved path lies in none of the roots.
  auto within = real_root_holding(payload.roots(), resolved);
  if (!within) return base::Error("Path traversal denied: " + *raw);
  auto read = platform::read_regular_file(resolved, {.within = within});
  // Leaving the root is an error value. Any other read failure is a failed result that carries the
  // reader's message.
  if (!read.ok() && read.error().is(base::ErrorKind::OutsideRoot))
    return base::Error("Path traversal denied: " + *raw);
  if (!read.ok()) return tool_result_failure("Cannot read " + *raw + ": " + read.error().message());
  if (!base::is_valid_utf8(*read))
    return tool_result_failure("Cannot read " + *raw + ": stream did not contain valid UTF-8");
  const std::string& original = *read;

  std::string working = original;
  uint32_t applied = 0;
  std::vector<std::string> report;
  for (size_t i = 0; i < edits.size(); ++i) {
    const std::string* old_text = string_arg(edits[i], "old_text");
    if (!old_text) return base::Error("Edit " + std::to_string(i) + ": missing 'old_text'");
    const std::string* new_text = string_arg(edits[i], "new_text");
    if (!new_text) return base::Error("Edit " + std::to_string(i) + ": missing 'new_text'");
    // Identical texts are skipped before any search, so such an edit neither fails when old_text
    // is absent nor counts toward applied.
    if (*old_text == *new_text) {
      report.push_back("  Edit " + std::to_string(i) +
                       ": skipped (old_text == new_text, no change)");
      continue;
    }
    size_t first = 0;
    // Matches are sought in working, so an edit sees the replacements made before it. If edit 0
    // turns the only "foo" into "bar", an edit 1 with old_text "foo" fails.
    size_t count = count_occurrences(working, *old_text, first);
    if (count == 0)
      return tool_result_failure("Edit " + std::to_string(i) + " failed: 'old_text' not found in " +
                                 *raw +
                                 ".\nThe file may have changed since you last read it. Re-read "
                                 "the file and try again.");
    if (count > 1)
      return tool_result_failure("Edit " + std::to_string(i) + " failed: 'old_text' matched " +
                                 std::to_string(count) +
                                 " locations. Make old_text more specific (include more "
                                 "surrounding context) so it matches exactly one location.");
    // Only the single match at first is replaced, since a count above 1 has already returned.
    working.replace(first, old_text->size(), *new_text);
    ++applied;
    report.push_back("  Edit " + std::to_string(i) + ": " +
                     edit_change_summary(*old_text, *new_text));
  }
  // When every edit was a no-op, success is returned without writing the file or taking an undo
  // snapshot.
  if (applied == 0)
    return tool_result_success("No changes applied to " + *raw + " (all edits were no-ops).");

  // The snapshot is taken before the write, so undo restores the file as read. Its note, when
  // there is one, ends the result text.
  UndoNote undo_note = record_before_change(resolved, payload.roots());
  // The folder the file lands in is checked on its descriptor, as write_file checks it.
  auto w = platform::write_file_atomic(resolved, working, {.within = std::move(within)});
  if (!w.ok() && w.error().is(base::ErrorKind::OutsideRoot))
    return base::Error("Path traversal denied: " + *raw);
  if (!w.ok()) return base::Error(w.error().message());

  // The delta is measured in bytes, not characters. Replacing "ab" with "abcd" gives "+2", and a
  // shrink prints with its own minus sign, such as "-3".
  long long delta =
      static_cast<long long>(working.size()) - static_cast<long long>(original.size());
  std::string change = delta >= 0 ? "+" + std::to_string(delta) : std::to_string(delta);
  std::string joined;
  for (size_t i = 0; i < report.size(); ++i) {
    if (i) joined += '\n';
    joined += report[i];
  }
  return tool_result_success("Applied " + std::to_string(applied) + " edit(s) to " + *raw + " (" +
                             change + " bytes):\n" + joined + (undo_note ? "\n" + *undo_note : ""));
}

}  // namespace kavrin::tools
