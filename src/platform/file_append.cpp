/*
 * Appends data to a file with O_APPEND and fsync, and cuts the file back to its starting length
 * when a write or the sync fails. It also reads a file's modification time, or the identity tuple
 * used to notice a replaced file.
 */
#include "platform/file_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/path_text.h"
#include "platform/fs.h"

namespace kavrin::platform {

base::Result<void> append_file_synced(const std::filesystem::path& path, std::string_view data,
                                      unsigned mode) {
  // O_NOFOLLOW makes the open fail when the last component is a symlink; mode applies only when
  // the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0)
    return base::Error("failed to open " + base::path_text(path) + ": " + os_error_text(errno));
  // The size read here is the length that fail truncates back to.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return base::Error("failed to stat " + base::path_text(path) + ": " + os_error_text(err));
  }
  auto fail = [&](const std::string& what, int err) {
    // Cut the partial record away so the next append starts on a line of its own.
    if (::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
    ::close(fd);
    return base::Error(what + " " + base::path_text(path) + ": " + os_error_text(err));
  };
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("failed to write", errno);
    }
    // A write that takes no bytes would loop forever, so it is reported as EIO.
    if (n == 0) return fail("failed to write", EIO);
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("failed to sync", errno);
  // A close failure comes after a successful sync, so the data is not cut back here.
  if (::close(fd) != 0)
    return base::Error("failed to close " + base::path_text(path) + ": " + os_error_text(errno));
  return base::ok();
}

base::Result<int64_t> file_mtime_seconds(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::Error(os_error_text(errno));
  return static_cast<int64_t>(st.st_mtime);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // stat follows links here, unlike file_mtime_seconds; mtime_ns joins seconds and nanoseconds, so
  // 5 s and 250 ns give 5000000250.
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace kavrin::platform
