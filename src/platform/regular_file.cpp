#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_read.h"
#include "platform/fs.h"

namespace kavrin::platform {

namespace {

base::Error too_large_error(const RegularFileLimits& limits) {
  return base::Error("larger than " + std::to_string(limits.max_bytes) + " bytes");
}

// How much to read: one byte past the cap tells a file that grew after the check from one
// that fits.
size_t read_cap(const RegularFileLimits& limits) {
  return limits.max_bytes == SIZE_MAX ? SIZE_MAX : limits.max_bytes + 1;
}

// The descriptor of a regular file within the limits, blocking again; its size in `size`.
base::Result<int> open_regular(const std::filesystem::path& path, const RegularFileLimits& limits,
                               size_t& size) {
  // Non-blocking open: opening a FIFO without a writer would otherwise wait.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (limits.follow_link ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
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
  size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (size > limits.max_bytes) {
    ::close(fd);
    return too_large_error(limits);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

base::Result<std::string> read_regular_file(const std::filesystem::path& path) {
  return read_regular_file(path, RegularFileLimits{});
}

base::Result<std::string> read_regular_file(const std::filesystem::path& path,
                                            const RegularFileLimits& limits) {
  size_t size = 0;
  int fd = KV_TRY(open_regular(path, limits, size));
  auto text = KV_TRY(read_and_close(fd, read_cap(limits), size));
  if (text.size() > limits.max_bytes) return too_large_error(limits);
  return text;
}

base::Result<void> read_regular_file_pieces(
    const std::filesystem::path& path, const RegularFileLimits& limits,
    const std::function<bool(std::string_view piece)>& on_piece) {
  size_t size = 0;
  int fd = KV_TRY(open_regular(path, limits, size));
  size_t total = 0;
  KV_TRY_VOID(read_pieces_and_close(fd, read_cap(limits), [&](std::string_view piece) {
    total += piece.size();
    return total <= limits.max_bytes && on_piece(piece);
  }));
  if (total > limits.max_bytes) return too_large_error(limits);
  return base::ok();
}

}  // namespace kavrin::platform
