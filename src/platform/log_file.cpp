#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (fd_ >= 0) ::close(fd_);
}

bool LogFile::reopen() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // A file left by an older version with wider rights is narrowed: records may name paths.
  if ((st.st_mode & 0077) != 0) ::fchmod(fd_, 0600);
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void LogFile::write(std::string_view line) {
  std::lock_guard lk(mu_);
  if (size_ + line.size() > cap_ && size_ > 0) {
    std::filesystem::path old = path_;
    old += ".1";
    std::error_code ec;
    std::filesystem::rename(path_, old, ec);
    (void)reopen();
  }
  if (fd_ < 0) return;
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    size_ += static_cast<uint64_t>(n);
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace kavrin::platform
