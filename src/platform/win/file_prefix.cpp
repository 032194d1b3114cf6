/*
 * Reads at most the first max_bytes of the file at a path, following a link and taking whatever
 * kind of entry the open allows.
 */
#include "platform/file_prefix.h"

#include "platform/fd_read.h"
#include "platform/fs.h"
#include "platform/win/file_open.h"

namespace kavrin::platform {

base::Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
  auto fd = win::open_read_fd(path, false);
  if (!fd.ok()) return std::move(fd).error();
  return read_and_close(*fd, max_bytes);
}

}  // namespace kavrin::platform
