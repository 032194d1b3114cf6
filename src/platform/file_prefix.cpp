/*
 * Opens the file read-only and lets read_and_close read at most max_bytes and close the
 * descriptor; a failed open returns the system's error text.
 */
#include "platform/file_prefix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_read.h"
#include "platform/fs.h"

namespace kavrin::platform {

base::Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error(os_error_text(errno));
  return read_and_close(fd, max_bytes);
}

}  // namespace kavrin::platform
