#include "session/session_paths.h"

#include <ctime>

#include "base/time_util.h"
#include "base/utf8.h"

namespace kavrin::session {

std::filesystem::path sessions_root(const std::filesystem::path& work_dir) {
  return work_dir / ".kavrin" / "sessions";
}

std::optional<std::string> valid_session_id(std::string_view id) {
  std::string_view t = base::trim(id);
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
  return sessions_root(work_dir) / *valid;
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

base::Error session_not_found_error(std::string_view id) {
  return base::Error("会话不存在：" + std::string(id) + "（kavrin sessions 查看）");
}

}  // namespace kavrin::session
