#include "platform/private_dir_os.h"

#include "platform/dir_entry.h"
#include "platform/env.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

// What is checked on Windows: a real directory, not a link. The access list is the one it
// inherited, so the options about modes have nothing to narrow or keep.
base::Result<void> check_win_private_dir(const std::filesystem::path& dir, DWORD attrs) {
  if (is_link(dir)) return base::Error("is a symbolic link");
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return base::Error("is not a directory");
  return {};
}

}  // namespace

// A new directory under the user's profile inherits an access list that only the user (and
// administrators) may use.
base::Result<void> os_ensure_private_dir(const std::filesystem::path& dir, OpenDir) {
  if (!::CreateDirectoryW(win::long_path(dir).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS)
    return base::Error(win::error_text(::GetLastError()));
  DWORD attrs = ::GetFileAttributesW(win::long_path(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::Error(win::error_text(::GetLastError()));
  return check_win_private_dir(dir, attrs);
}

base::Result<bool> own_dir_exists(const std::filesystem::path& dir) {
  DWORD attrs = ::GetFileAttributesW(win::long_path(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    return base::Error(win::error_text(err));
  }
  KV_TRY_VOID(check_win_private_dir(dir, attrs));
  return true;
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
