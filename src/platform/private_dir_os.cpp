/*
 * Makes and checks a private directory with POSIX calls. os_ensure_private_dir creates the
 * directory with mode 0700, or accepts that it exists, then lstats it so a symbolic link is seen
 * as a link rather than followed. check_own_dir_stat then requires a directory owned by the
 * effective user. own_dir_exists runs the same check without creating anything.
 */
#include "platform/private_dir_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/path_text.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kavrin::platform {

namespace {

base::Result<void> check_own_dir_stat(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return base::Error("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return base::Error("is not a directory");
  if (st.st_uid != ::geteuid()) return base::Error("belongs to another user");
  return {};
}

}  // namespace

base::Result<void> os_ensure_private_dir(const std::filesystem::path& dir, OpenDir open) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::Error(os_error_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return base::Error(os_error_text(errno));
  KV_TRY_VOID(check_own_dir_stat(st));
  // Any group or other bit makes the directory open: mode 0750 has 0050 within 077, so it is
  // narrowed or refused, while 0700 passes.
  if ((st.st_mode & 077) == 0 || open == OpenDir::Keep) return {};
  if (open == OpenDir::Narrow) {
    // Opened without following a link, so only the directory just checked is changed.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return base::Error(os_error_text(errno));
    int changed = ::fchmod(fd, 0700);
    int err = errno;
    ::close(fd);
    if (changed != 0) return base::Error(os_error_text(err));
    return {};
  }
  char mode[8];
  // The message shows the permission bits as four octal digits, such as 0755.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return base::Error(std::string("is open to other users (mode ") + mode + ")");
}

base::Result<bool> own_dir_exists(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return base::Error(os_error_text(errno));
  }
  KV_TRY_VOID(check_own_dir_stat(st));
  return true;
}

std::optional<std::filesystem::path> user_cache_base() {
  if (auto xdg = env_var("XDG_CACHE_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
    return base::path_from_text(*xdg);
  if (auto home = home_dir()) return *home / ".cache";
  return std::nullopt;
}

bool running_as_root() {
  return ::geteuid() == 0;
}

}  // namespace kavrin::platform
