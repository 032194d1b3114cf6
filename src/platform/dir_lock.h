// An exclusive advisory lock on a directory, so that two processes writing the same folder
// (two terminals on one session) take turns instead of interleaving their writes.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/error.h"

namespace kavrin::platform {

class DirLock {
 public:
  // Waits up to `timeout` for the lock on the existing directory `dir`. A directory that is
  // removed or replaced while waiting is locked anew under its path.
  static base::Result<DirLock> acquire(const std::filesystem::path& dir,
                                       std::chrono::milliseconds timeout);
  DirLock(DirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirLock& operator=(DirLock&&) = delete;
  DirLock(const DirLock&) = delete;
  ~DirLock();

  // Removes `dir`, the directory this lock was taken on, with everything in it, and releases
  // the lock. Everything goes while the lock is held, so a writer waiting for it never lands
  // inside a half-removed tree; where the lock is a file inside the directory (Windows, which
  // removes no directory holding an open file), that file goes as its handle closes and the
  // directory right after.
  base::Result<void> remove_dir_and_unlock(const std::filesystem::path& dir) &&;

 private:
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kavrin::platform
