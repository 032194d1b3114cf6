#include "platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/env.h"
#include "platform/fs.h"

namespace kavrin::platform {

base::Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::Error(os_error_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return base::Error(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) return base::Error("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return base::Error("is not a directory");
  if (st.st_uid != ::geteuid()) return base::Error("belongs to another user");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return base::Error(std::string("is open to other users (mode ") + mode + ")");
  }
  return {};
}

std::optional<std::filesystem::path> user_cache_base() {
  if (auto xdg = env_var("XDG_CACHE_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
    return std::filesystem::path(*xdg);
  if (auto home = home_dir()) return *home / ".cache";
  return std::nullopt;
}

bool running_as_root() {
  return ::geteuid() == 0;
}

}  // namespace kavrin::platform
