#include "platform/private_dir.h"

#include "platform/env.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

// A new directory under the user's profile inherits an access list that only the user (and
// administrators) may use; what is checked here is that it is a real directory, not a link.
base::Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return base::Error(win::error_text(::GetLastError()));
  DWORD attrs = ::GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::Error(win::error_text(::GetLastError()));
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return base::Error("is a symbolic link");
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return base::Error("is not a directory");
  return {};
}

std::optional<std::filesystem::path> user_cache_base() {
  if (auto local = env_var_unicode("LOCALAPPDATA"); local && !local->empty())
    return std::filesystem::path(win::widen(*local));
  if (auto home = home_dir()) return *home / L"AppData" / L"Local";
  return std::nullopt;
}

bool running_as_root() {
  return false;
}

}  // namespace kavrin::platform
