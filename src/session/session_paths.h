// Where sessions live and what may name them: the sessions root under the work dir, the id
// rule that keeps every id one plain path component, new ids and the time stamps of every
// session file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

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

// "会话不存在：{id}（kavrin sessions 查看）"
base::Error session_not_found_error(std::string_view id);

}  // namespace kavrin::session
