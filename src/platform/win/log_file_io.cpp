#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dir_entry.h"
#include "platform/log_file.h"

namespace kavrin::platform {

// A new file under the user's profile inherits an access list that only the user may use; a
// link at the path is refused.
bool LogFile::reopen() {
  close_file();
  if (is_link(path_)) {
    errno = EACCES;
    return false;
  }
  fd_ = ::_wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
  if (fd_ < 0) return false;
  struct _stat64 st {};
  if (::_fstat64(fd_, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    close_file();
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void LogFile::close_file() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

bool LogFile::append_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size(), 1u << 20));
    int n = ::_write(fd_, bytes.data(), chunk);
    if (n <= 0) return false;
    size_ += static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace kavrin::platform
