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

 private:
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kavrin::platform
