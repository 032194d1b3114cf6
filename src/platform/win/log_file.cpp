/*
 * Appends log lines to a file that is rotated to a single .1 sibling when the next line would pass
 * the size cap. open makes a missing parent folder private; reopen then opens the file for append
 * and records its size. write keeps adding to that size under mu_ to decide when to rotate.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/private_dir.h"

namespace kavrin::platform {

base::Result<std::shared_ptr<LogFile>> LogFile::open(const std::filesystem::path& path,
                                                     uint64_t cap) {
  std::error_code ec;
  if (!std::filesystem::exists(path.parent_path(), ec))
    KV_TRY_VOID(ensure_private_dir(path.parent_path()));
  std::shared_ptr<LogFile> file(new LogFile);
  file->path_ = path;
  file->cap_ = cap;
  if (!file->reopen())
    return base::Error("cannot open the log file " + path.string() + ": " + os_error_text(errno));
  return file;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::_close(fd_);
}

// A new file under the user's profile inherits an access list that only the user may use.
bool LogFile::reopen() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
  std::error_code ec;
  // A link at the path is refused, with errno set for the caller's message.
  if (std::filesystem::is_symlink(path_, ec)) {
    errno = EACCES;
    return false;
  }
  fd_ = ::_wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
  if (fd_ < 0) return false;
  struct _stat64 st {};
  if (::_fstat64(fd_, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void LogFile::write(std::string_view line) {
  std::lock_guard lk(mu_);
  // With a cap of 100, a 150-byte line still goes into an empty file; the next write then rotates.
  if (size_ + line.size() > cap_ && size_ > 0) {
    std::filesystem::path old = path_;
    old += ".1";
    // Windows renames no open file: close it first.
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
    std::error_code ec;
    // A failed rename is ignored, and reopen then appends to the same path again.
    std::filesystem::rename(path_, old, ec);
    (void)reopen();
  }
  if (fd_ < 0) return;
  while (!line.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(line.size(), 1u << 20));
    int n = ::_write(fd_, line.data(), chunk);
    // A failed write drops the rest of the line; size_ counts only the bytes written.
    if (n <= 0) return;
    size_ += static_cast<uint64_t>(n);
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace kavrin::platform
