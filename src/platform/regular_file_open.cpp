/*
 * Opens and vets a file on POSIX. Every limit except within is tested with fstat on the opened
 * descriptor, so what is checked is what will be read, and each refusal closes the descriptor.
 * O_NONBLOCK is cleared only after all checks pass, so later reads wait for data as usual.
 */
#include "platform/regular_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/checked_dir.h"
#include "platform/fs.h"

namespace kavrin::platform {

// The descriptor of a regular file within the limits, blocking again; its size in `size`.
base::Result<int> open_regular_os(const std::filesystem::path& path,
                                  const RegularFileLimits& limits, size_t& size,
                                  const CheckedDir* folder) {
  // Non-blocking open: opening a FIFO without a writer would otherwise wait.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (limits.follow_link ? 0 : O_NOFOLLOW);
  // Without a folder, AT_FDCWD makes openat behave like open, resolving a relative path from the
  // working directory.
  int fd =
      ::openat(folder ? static_cast<int>(folder->native_handle()) : AT_FDCWD, path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    // With O_NOFOLLOW, ELOOP means the last name is a symbolic link.
    if (err == ELOOP && !limits.follow_link) return base::Error("is a symbolic link");
    return base::Error(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return base::Error(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Error(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL) +
                       ": not a regular file");
  }
  if (limits.own_only && st.st_uid != ::geteuid()) {
    ::close(fd);
    return base::Error(base::ErrorKind::OtherUsers, "belongs to another user");
  }
  if (limits.single_link && st.st_nlink > 1) {
    ::close(fd);
    return hard_links_error(static_cast<unsigned long>(st.st_nlink));
  }
  // A negative st_size is taken as 0.
  size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (size > limits.max_bytes) {
    ::close(fd);
    return too_large_error(limits);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace kavrin::platform
