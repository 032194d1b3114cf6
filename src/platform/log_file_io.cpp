/*
 * Opens the log file with O_APPEND, so each write lands at its end; refuses links and non-regular
 * files; and takes the starting size from fstat.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log_file.h"

namespace kavrin::platform {

bool LogFile::reopen() {
  close_file();
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close_file();
    return false;
  }
  // A file left by an older version with wider rights is narrowed: records may name paths.
  if ((st.st_mode & 0077) != 0) ::fchmod(fd_, 0600);
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void LogFile::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LogFile::append_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, so the loop cannot spin forever; size_ keeps the
    // bytes of a partly written record.
    if (n <= 0) return false;
    size_ += static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace kavrin::platform
