#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_read.h"
#include "platform/fs.h"

namespace kavrin::platform {

base::Result<std::string> read_regular_file(const std::filesystem::path& path) {
  // Non-blocking open: opening a FIFO without a writer would otherwise wait.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Error(os_error_text(errno));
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
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return read_and_close(fd, SIZE_MAX, st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
}

}  // namespace kavrin::platform
