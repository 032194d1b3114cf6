// Where sessions live and what may name them: the sessions root under the work dir, the id
// rule that keeps every id one plain path component, new ids and the time stamps of every
// session file; which folders and files of a work dir's .kavrin may be used as sessions, and
// how much of each session file is read.
//
// The work dir's .kavrin belongs to the repository: a folder there that is a link or another
// user's is never used, and a session file is read only when it is a regular file (never
// through a link) within the cap of its kind; anything else counts as damaged.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/regular_file.h"

namespace kavrin::session {

// <work dir>/.kavrin/sessions
std::filesystem::path sessions_root(const std::filesystem::path& work_dir);

// The id after trimming White_Space, when it is 1 to 128 ASCII letters, digits, "-" or "_".
std::optional<std::string> valid_session_id(std::string_view id);

// <sessions root>/<trimmed id>, or nothing when the id breaks the rule. Touches nothing.
std::optional<std::filesystem::path> session_dir(const std::filesystem::path& work_dir,
                                                 std::string_view id);

// A random version-4 UUID, lower case with hyphens.
std::string new_session_id();

// UTC, whole seconds, "Z": 2025-03-01T08:15:42Z. Byte order is time order.
std::string now_rfc3339();
std::string rfc3339_seconds(int64_t unix_seconds);

// Caps of the session files, by kind.
inline constexpr size_t kManifestMaxBytes = size_t{64} << 10;
inline constexpr size_t kLayersMaxBytes = size_t{16} << 20;
inline constexpr size_t kCheckpointMaxBytes = size_t{4} << 20;
inline constexpr size_t kOutputMaxBytes = size_t{64} << 20;
inline constexpr size_t kLogMaxBytes = size_t{1} << 30;
inline constexpr size_t kLogLineMaxBytes = size_t{32} << 20;

// How every session file is opened: a regular file at the path itself (no link followed) with
// one name only (a hard link could make an outside file read as the session's), of at most
// `max_bytes`; anything else counts as damaged.
platform::RegularFileLimits session_file_limits(size_t max_bytes);

// A session file's content, opened as `session_file_limits` says.
base::Result<std::string> read_session_file(const std::filesystem::path& path, size_t max_bytes);

// The .kavrin folder and the sessions root of the work dir, when each is missing, a directory
// of this user's or no directory at all (nothing to be led elsewhere by: writes there fail);
// else (a link, another user's directory) an error that names the folder and says why.
base::Result<void> check_sessions_root(const std::filesystem::path& work_dir);
// The same checks, creating what is missing (0700); an existing sessions root is narrowed to
// 0700, an existing .kavrin is left as it is.
base::Result<void> ensure_sessions_root(const std::filesystem::path& work_dir);
// A folder of a session (the session's own, its outputs or checkpoints): created 0700 (with
// any missing parents: a front end checks the sessions root first), or narrowed to 0700 when
// it is this user's; a link or another user's folder is an error that names it.
base::Result<void> ensure_session_folder(const std::filesystem::path& dir);
// Whether a folder of a session may be read: false when missing; an error naming it when it
// is a link, not a directory or another user's.
base::Result<bool> session_folder_exists(const std::filesystem::path& dir);

struct SessionFolders {
  std::vector<std::filesystem::path> dirs;  // in the order the root lists them
  // "<path>（<why>）" for each folder left out: a .kavrin or sessions root that cannot be used,
  // or an entry that is a link or another user's directory.
  std::vector<std::string> refused;
};
// The session directories of a work dir; never fails. Plain files in the root are skipped
// without a word.
SessionFolders session_folders(const std::filesystem::path& work_dir);

// "会话不存在：{id}（kavrin sessions 查看）"
base::Error session_not_found_error(std::string_view id);

}  // namespace kavrin::session
