#include "platform/fs_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string_view>

#include "base/path_text.h"
#include "platform/fd_read.h"
#include "platform/fs.h"
#include "platform/real_path.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {
base::Error errno_error(const std::string& what, int err) {
  return base::Error(what + ": " + os_error_text(err));
}

base::Result<void> create_dirs(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return base::ok();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return base::ok();
  KV_TRY_VOID(create_dirs(dir.parent_path(), mode));
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return errno_error("failed to create directory " + base::path_text(dir), errno);
  return base::ok();
}
}  // namespace

namespace {

// The target's folder, held for the whole write; with `within`, only when the descriptor's own
// path lies in that folder.
base::Result<int> open_write_dir(const fs::path& dir, const AtomicWriteOptions& opts) {
  int dfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno_error("failed to open " + base::path_text(dir), errno);
  if (!opts.within) return dfd;
  auto inside = opened_lies_within(real_path_of_open_file(dfd), *opts.within);
  if (!inside.ok()) {
    ::close(dfd);
    return inside.error();
  }
  return dfd;
}

}  // namespace

base::Result<void> write_file_atomic_at(const fs::path& path, const fs::path& dir,
                                        std::string_view data, const AtomicWriteOptions& opts) {
  if (opts.create_parents_mode) KV_TRY_VOID(create_dirs(dir, *opts.create_parents_mode));
  int dfd = KV_TRY(open_write_dir(dir, opts));
  struct DirCloser {
    int fd;
    ~DirCloser() { ::close(fd); }
  } dir_closer{dfd};
  const std::string name = path.filename().native();

  unsigned mode;
  struct stat st {};
  if (opts.mode) {
    mode = *opts.mode;
  } else if (::fstatat(dfd, name.c_str(), &st, 0) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t um = ::umask(0);
    ::umask(um);
    mode = 0666 & ~um;
  }

  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // The temporary name keeps only the start of a long file name, so that a name near the
  // system's 255-byte limit can still be written.
  std::string stem = temp_sibling_stem(path);
  remove_stale_temp_siblings(dir, stem);
  std::string tmp_name;
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp_name = temp_sibling_name(stem, static_cast<uint64_t>(::getpid()), rng());
    tmp = dir / base::path_from_text(tmp_name);
    fd = ::openat(dfd, tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      return errno_error("failed to create " + base::path_text(tmp), errno);
  }
  if (fd < 0)
    return base::Error("failed to create a temporary file beside " + base::path_text(path));
  // The temporary file goes from the folder it was made in, whatever its path names by now.
  auto remove_tmp = [&] { ::unlinkat(dfd, tmp_name.c_str(), 0); };
  auto fail = [&](const std::string& what) {
    int err = errno;
    ::close(fd);
    remove_tmp();
    return errno_error(what, err);
  };
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("failed to write " + base::path_text(tmp));
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail("failed to set mode of " + base::path_text(tmp));
  if (::fsync(fd) != 0) return fail("failed to sync " + base::path_text(tmp));
  if (::close(fd) != 0) {
    int err = errno;
    remove_tmp();
    return errno_error("failed to close " + base::path_text(tmp), err);
  }
  if (::renameat(dfd, tmp_name.c_str(), dfd, name.c_str()) != 0) {
    int err = errno;
    remove_tmp();
    return errno_error("failed to replace " + base::path_text(path), err);
  }
  int sync_fd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync_fd >= 0) {
    ::fsync(sync_fd);
    ::close(sync_fd);
  }
  return base::ok();
}

namespace {

// The one read loop: `room()` says where the next bytes go (empty: enough), `landed(n)` takes
// the n bytes read there and says whether to go on. Closes the descriptor.
base::Result<void> read_into_and_close(int fd, const std::function<std::span<char>()>& room,
                                       const std::function<bool(size_t)>& landed) {
  while (true) {
    std::span<char> into = room();
    if (into.empty()) break;
    ssize_t n = ::read(fd, into.data(), into.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Error(os_error_text(err));
    }
    if (n == 0 || !landed(static_cast<size_t>(n))) break;
  }
  ::close(fd);
  return base::ok();
}

}  // namespace

base::Result<std::string> read_and_close(int fd, size_t max_bytes, size_t size_hint) {
  // Read straight into the result, growing it as needed: a large file is neither copied
  // through a buffer nor moved when the string grows. One byte past the expected size lets
  // the end show without growing the string.
  std::string out;
  out.resize(std::min(size_hint > 0 ? size_hint + 1 : size_t{4096}, max_bytes));
  size_t total = 0;
  KV_TRY_VOID(read_into_and_close(
      fd,
      [&] {
        if (total == out.size()) out.resize(std::min(max_bytes, out.size() * 2));
        return std::span<char>(out.data() + total, out.size() - total);
      },
      [&](size_t n) {
        total += n;
        return true;
      }));
  out.resize(total);
  return out;
}

base::Result<size_t> read_fd_at(int fd, uint64_t offset, std::span<char> into) {
  while (true) {
    ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Error(os_error_text(errno));
  }
}

void close_fd(int fd) {
  ::close(fd);
}

std::optional<unsigned> fd_permissions(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

base::Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error(os_error_text(errno));
  return read_and_close(fd);
}

}  // namespace kavrin::platform
