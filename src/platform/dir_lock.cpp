/*
 * Takes an exclusive flock on a directory's own descriptor and holds it for the DirLock's
 * lifetime. acquire retries a non-blocking lock with a growing pause until the deadline. After
 * each success it checks that the path still names the locked inode, and opens the path again when
 * it does not. remove_dir_and_unlock deletes the tree while the lock is held and only then closes
 * the descriptor.
 */
#include "platform/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "base/path_text.h"
#include "platform/dir_entry.h"
#include "platform/fs.h"

namespace kavrin::platform {

namespace {

// The lock is held on the descriptor's inode; the path must still name that inode.
bool still_names(const std::filesystem::path& dir, int fd) {
  // Compares device and inode: fstat gives the locked directory, stat follows the path as it
  // stands now; either call failing counts as no longer named.
  struct stat a {
  }, b{};
  if (::fstat(fd, &a) != 0 || ::stat(dir.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

base::Result<DirLock> DirLock::acquire(const std::filesystem::path& dir,
                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return base::Error("cannot open " + base::path_text(dir) + ": " + os_error_text(errno));
    while (true) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // A lock on a directory that was removed or replaced guards nothing, so the outer loop
        // closes this descriptor and opens the path again.
        if (still_names(dir, fd)) return DirLock(fd);
        break;  // removed or replaced meanwhile: lock what the path names now
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        int err = errno;
        ::close(fd);
        return base::Error("cannot lock " + base::path_text(dir) + ": " + os_error_text(err));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        // The wait is shown in whole seconds, so a 1500 ms timeout reads as 1.
        return base::Error("另一个 Kavrin 进程正在写入该会话（等待 " +
                           std::to_string(timeout.count() / 1000) + " 秒后放弃）：" +
                           base::path_text(dir));
      }
      std::this_thread::sleep_for(pause);
      // The pause runs 1, 2, 4, 8, 16 and 32 ms, then stays at 50 ms.
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline)
      return base::Error("cannot lock " + base::path_text(dir) + ": it keeps being replaced");
  }
}

base::Result<void> DirLock::remove_dir_and_unlock(const std::filesystem::path& dir) && {
  // The tree goes before the close, so a writer waiting for the lock never gets it on a
  // half-removed tree; the descriptor is closed whether or not the removal worked.
  TreeRemoval removal = remove_tree(dir);
  ::close(std::exchange(fd_, -1));
  if (!removal.ok())
    return base::Error("cannot remove " + base::path_text(removal.failed_at) + ": " +
                       removal.error.message());
  return base::ok();
}

DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace kavrin::platform
