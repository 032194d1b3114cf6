/*
 * Carries out StagedFile on POSIX. A staged file is created with O_EXCL, written in full, then
 * finished by fchmod, fsync and close. replace renames it over the target, while place_new
 * hard-links it to a new name and drops the staged name. Both call finish first and afterwards
 * sync the target's directory, so the new name lasts past a crash.
 */
#include "platform/staged_file_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/path_text.h"
#include "platform/fs.h"
#include "platform/staged_file.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

namespace {

base::Error staged_errno_error(const std::string& what, int err) {
  return base::Error(what + ": " + os_error_text(err));
}

void sync_staged_dir(const fs::path& dir) {
  // A target with no directory part has an empty parent, meaning the current directory. A failure
  // to open or sync it is ignored.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

base::Result<std::optional<int>> create_staged_exclusive(const fs::path& path,
                                                         std::optional<unsigned> mode_in) {
  mode_t mode;
  if (mode_in) {
    mode = static_cast<mode_t>(*mode_in);
  } else {
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t um = ::umask(0);
    ::umask(um);
    mode = 0666 & ~um;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) return std::optional<int>(fd);
  // EEXIST becomes nullopt so the caller can try another name.
  if (errno == EEXIST) return std::optional<int>();
  return staged_errno_error("failed to create " + base::path_text(path), errno);
}

void close_staged(int fd) {
  ::close(fd);
}

unsigned long staged_owner_id() {
  return static_cast<unsigned long>(::getpid());
}

base::Result<void> StagedFile::write(std::string_view data) {
  if (fd_ < 0) return base::Error("file already closed: " + base::path_text(path_));
  size_t off = 0;
  // write may write less than asked, so the loop resumes from the offset. A call cut off by a
  // signal is retried.
  while (off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return staged_errno_error("failed to write " + base::path_text(path_), errno);
    }
    off += static_cast<size_t>(n);
  }
  return base::ok();
}

base::Result<void> StagedFile::finish(std::optional<unsigned> mode) {
  if (fd_ < 0) return base::ok();
  // fd_ becomes -1 before any step can fail, so the descriptor is closed once and a second finish
  // returns ok.
  int fd = std::exchange(fd_, -1);
  // The mode is set before fsync so the sync also makes it durable.
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
    int err = errno;
    ::close(fd);
    return staged_errno_error("failed to set mode of " + base::path_text(path_), err);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return staged_errno_error("failed to sync " + base::path_text(path_), err);
  }
  if (::close(fd) != 0)
    return staged_errno_error("failed to close " + base::path_text(path_), errno);
  return base::ok();
}

base::Result<void> StagedFile::replace(const fs::path& target) {
  KV_TRY_VOID(finish());
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return staged_errno_error("failed to replace " + base::path_text(target), errno);
  // The staged name no longer exists after the rename. kept_ stops discard and the destructor from
  // unlinking path_.
  kept_ = true;
  sync_staged_dir(target.parent_path());
  return base::ok();
}

base::Result<bool> StagedFile::place_new(const fs::path& target) {
  KV_TRY_VOID(finish());
  // A hard link fails with EEXIST for anything of that name, a dangling link included, and
  // never writes through a link.
  if (::link(path_.c_str(), target.c_str()) != 0) {
    int err = errno;
    // The staged file is removed on failure too, so a taken name leaves nothing behind and returns
    // false.
    discard();
    if (err == EEXIST) return false;
    return staged_errno_error("failed to create " + base::path_text(target), err);
  }
  // After a successful link the target holds the data, so unlinking the staged name leaves it one
  // name.
  discard();
  sync_staged_dir(target.parent_path());
  return true;
}

void StagedFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!path_.empty() && !kept_) ::unlink(path_.c_str());
  // Clearing the path makes a second discard do nothing.
  path_.clear();
}

base::Result<unsigned> file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error(os_error_text(errno));
  // 07777 keeps the permission bits along with the setuid, setgid and sticky bits.
  return static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace kavrin::platform
