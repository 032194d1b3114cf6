/*
 * Builds the paths and ids of sessions, and decides which folders under the work dir's .kavrin may
 * be used. An id joins a path only after valid_session_id accepts it, so session_dir stays
 * directly under the sessions root. Folder checks go through own_dir_exists, and a refusal becomes
 * an error or a "path（why）" line with the path's terminal controls stripped. check_sessions_root
 * and session_folders look at .kavrin before the sessions root and stop at the first missing one.
 */
#include "session/session_paths.h"

#include <ctime>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/time_util.h"
#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "platform/private_dir.h"
#include "platform/regular_file.h"

namespace kavrin::session {

std::filesystem::path sessions_root(const std::filesystem::path& work_dir) {
  return work_dir / ".kavrin" / "sessions";
}

std::optional<std::string> valid_session_id(std::string_view id) {
  std::string_view t = base::trim(id);
  // Limits count the trimmed bytes: " ab " passes as "ab", a 129-character id fails.
  if (t.empty() || t.size() > 128) return std::nullopt;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(t);
}

std::optional<std::filesystem::path> session_dir(const std::filesystem::path& work_dir,
                                                 std::string_view id) {
  auto valid = valid_session_id(id);
  if (!valid) return std::nullopt;
  // The id holds only ASCII letters, digits, '-' and '_', so it can form no separator and no "..":
  // one component under the root.
  return sessions_root(work_dir) / base::path_from_text(*valid);
}

std::string new_session_id() {
  return base::uuid_v4();
}

std::string rfc3339_seconds(int64_t unix_seconds) {
  return base::rfc3339_utc_seconds(unix_seconds);
}

std::string now_rfc3339() {
  return rfc3339_seconds(base::unix_seconds());
}

namespace {

namespace fs = std::filesystem;

std::string refused_folder_text(const fs::path& dir, const base::Error& why) {
  // Shown on a terminal: the names come from the repository.
  return base::strip_terminal_controls(base::path_text(dir)) + "（" + why.message() + "）";
}

base::Error unusable_folder_error(const fs::path& dir, const base::Error& why) {
  return base::Error("不使用会话目录 " + refused_folder_text(dir, why));
}

}  // namespace

platform::RegularFileLimits session_file_limits(size_t max_bytes) {
  // Every session read uses these limits, so a link or a second hard link counts as damage rather
  // than being followed.
  return {.max_bytes = max_bytes, .follow_link = false, .single_link = true};
}

base::Result<std::string> read_session_file(const fs::path& path, size_t max_bytes) {
  return platform::read_regular_file(path, session_file_limits(max_bytes));
}

base::Result<void> check_sessions_root(const fs::path& work_dir) {
  // .kavrin comes first: when it is missing, the sessions root under it cannot exist and is not
  // looked at.
  for (const fs::path& dir : {work_dir / ".kavrin", sessions_root(work_dir)}) {
    auto exists = platform::own_dir_exists(dir);
    if (exists.ok() && *exists) continue;
    // A missing folder ends the checks successfully; saving creates it later.
    if (exists.ok()) break;
    // A plain file leads nowhere else: saving there fails, and says so, each time.
    std::error_code ec;
    platform::EntryKind kind = platform::entry_kind(dir, ec);
    // A readable kind that is neither a link nor a directory passes. A link, another user's
    // directory or an unreadable kind returns the own_dir_exists error.
    if (!ec && kind != platform::EntryKind::link && kind != platform::EntryKind::directory) break;
    return unusable_folder_error(dir, exists.error());
  }
  return base::ok();
}

base::Result<void> ensure_sessions_root(const fs::path& work_dir) {
  fs::path kavrin = work_dir / ".kavrin";
  // .kavrin is created only when work_dir already exists, and its mode is kept; the sessions root
  // goes through ensure_session_folder and is narrowed.
  if (auto made = platform::ensure_private_dir(
          kavrin, {.create_parents = false, .open = platform::OpenDir::Keep});
      !made.ok())
    return unusable_folder_error(kavrin, made.error());
  return ensure_session_folder(sessions_root(work_dir));
}

base::Result<void> ensure_session_folder(const fs::path& dir) {
  auto made = platform::ensure_private_dir(dir, {.open = platform::OpenDir::Narrow});
  if (!made.ok()) return unusable_folder_error(dir, made.error());
  return base::ok();
}

base::Result<bool> session_folder_exists(const fs::path& dir) {
  auto exists = platform::own_dir_exists(dir);
  if (!exists.ok()) return unusable_folder_error(dir, exists.error());
  return *exists;
}

SessionFolders session_folders(const fs::path& work_dir) {
  SessionFolders out;
  for (const fs::path& dir : {work_dir / ".kavrin", sessions_root(work_dir)}) {
    auto exists = platform::own_dir_exists(dir);
    if (!exists.ok()) out.refused.push_back(refused_folder_text(dir, exists.error()));
    // A refused folder adds a line and a missing one adds nothing; either way no entries are
    // listed.
    if (!exists.ok() || !*exists) return out;
  }
  std::error_code ec;
  fs::directory_iterator it(sessions_root(work_dir), ec), end;
  // An iteration error ends the walk quietly with what was gathered so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    platform::EntryKind kind = platform::entry_kind(it->path(), sec);
    if (sec || !(kind == platform::EntryKind::directory || kind == platform::EntryKind::link))
      continue;
    auto own = platform::own_dir_exists(it->path());
    // A false result drops the entry without a word; only a failed check is listed as refused.
    if (own.ok() && *own)
      out.dirs.push_back(it->path());
    else if (!own.ok())
      out.refused.push_back(refused_folder_text(it->path(), own.error()));
  }
  return out;
}

base::Error session_not_found_error(std::string_view id) {
  return base::Error("会话不存在：" + std::string(id) + "（kavrin sessions 查看）");
}

}  // namespace kavrin::session
