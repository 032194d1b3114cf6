/*
 * Reads a whole file into a string: open_read_fd gives a descriptor and the file's size, and
 * read_and_close reads it with SIZE_MAX as its limit.
 */
#include "platform/regular_file.h"

#include "platform/fd_read.h"
#include "platform/win/file_open.h"

namespace kavrin::platform {

base::Result<std::string> read_regular_file(const std::filesystem::path& path) {
  size_t size = 0;
  auto fd = win::open_read_fd(path, true, &size);
  if (!fd.ok()) return std::move(fd).error();
  return read_and_close(*fd, SIZE_MAX, size);
}

}  // namespace kavrin::platform
