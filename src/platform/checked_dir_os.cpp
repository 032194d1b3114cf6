#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "base/path_text.h"
#include "platform/checked_dir.h"
#include "platform/dir_entry_os.h"
#include "platform/fs.h"
#include "platform/fs_os.h"
#include "platform/real_path.h"
#include "platform/regular_file_open.h"

// The Linux half: the folder is a descriptor, and every entry below it is reached with the *at
// calls relative to it.

namespace kavrin::platform {

namespace fs = std::filesystem;

namespace {

// A folder is held for the *at calls only (O_PATH: no read right needed, as for the atomic
// writer's folder); its listing opens it again through its descriptor.
constexpr int kCheckedDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

base::Error checked_dir_error(const std::string& what, int err) {
  return base::Error(what + ": " + os_error_text(err));
}

int fd_of(const CheckedDir& dir) {
  return static_cast<int>(dir.native_handle());
}

// Closes a descriptor when it goes out of scope.
struct CheckedFd {
  int fd = -1;
  ~CheckedFd() {
    if (fd >= 0) ::close(fd);
  }
};

base::Result<void> write_all(int fd, const char* data, size_t size, const fs::path& shown) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return checked_dir_error("failed to write " + base::path_text(shown), errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return base::ok();
}

}  // namespace

void CheckedDir::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

base::Result<CheckedDir> CheckedDir::open_path(const fs::path& path, const fs::path& within) {
  int fd = ::open(path.empty() ? "." : path.c_str(), kCheckedDirFlags);
  if (fd < 0) return checked_dir_error("failed to open " + base::path_text(path), errno);
  return CheckedDir(fd, path, within);
}

base::Result<CheckedDir> CheckedDir::open_child(std::string_view name) const {
  const std::string n(name);
  int fd = ::openat(fd_of(*this), n.c_str(), kCheckedDirFlags);
  const fs::path shown = path_ / base::path_from_text(n);
  if (fd < 0) return checked_dir_error("failed to open " + base::path_text(shown), errno);
  return CheckedDir(fd, shown, within_);
}

std::optional<fs::path> CheckedDir::real() const {
  return real_path_of_open_file(fd_of(*this));
}

base::Result<bool> CheckedDir::make_child(std::string_view name) const {
  const std::string n(name);
  if (::mkdirat(fd_of(*this), n.c_str(), 0777) == 0) return true;
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::fstatat(fd_of(*this), n.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
    return false;
  return checked_dir_error(
      "failed to create directory " + base::path_text(path_ / base::path_from_text(n)), err);
}

EntryKind CheckedDir::kind_of(std::string_view name, std::error_code& ec) const {
  return entry_kind_at(fd_of(*this), std::string(name).c_str(), ec);
}

std::vector<std::string> CheckedDir::list(std::error_code& ec) const {
  ec.clear();
  std::vector<std::string> out;
  int dup = ::openat(fd_of(*this), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dup < 0 ? nullptr : ::fdopendir(dup);
  if (!dir) {
    ec.assign(errno, std::generic_category());
    if (dup >= 0) ::close(dup);
    return out;
  }
  while (true) {
    errno = 0;  // readdir's end and its failure differ only in errno
    const dirent* e = ::readdir(dir);
    if (!e) break;
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(std::move(name));
  }
  if (errno) ec.assign(errno, std::generic_category());
  ::closedir(dir);
  return out;
}

namespace {

// What `name` in the open folder `dir_fd` is, and for a link what it opens (followed from that
// folder, without reading: O_PATH never blocks on a pipe) and where that really lies.
CheckedEntry checked_entry_at(int dir_fd, std::string name) {
  CheckedEntry e;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    e.kind = entry_kind_of_mode(st.st_mode);
    if (e.kind == EntryKind::link) {
      CheckedFd target{::openat(dir_fd, name.c_str(), O_PATH | O_CLOEXEC)};
      if (target.fd >= 0 && ::fstat(target.fd, &st) == 0) {
        e.link_target = real_path_of_open_file(target.fd);
        if (e.link_target) e.target_kind = entry_kind_of_mode(st.st_mode);
      }
    } else {
      e.target_kind = e.kind;
    }
    if (e.target_kind == EntryKind::file) e.size = static_cast<uint64_t>(st.st_size);
  }
  e.name = std::move(name);
  return e;
}

}  // namespace

CheckedEntry CheckedDir::entry(std::string_view name) const {
  return checked_entry_at(fd_of(*this), std::string(name));
}

std::vector<CheckedEntry> CheckedDir::list_entries(std::error_code& ec) const {
  std::vector<CheckedEntry> out;
  for (std::string& name : list(ec)) out.push_back(checked_entry_at(fd_of(*this), std::move(name)));
  return out;
}

base::Result<CheckedDir> CheckedDir::inner(std::string_view name) const {
  const std::string n(name);
  int fd = ::openat(fd_of(*this), n.c_str(), kCheckedDirFlags | O_NOFOLLOW);
  const fs::path shown = path_ / base::path_from_text(n);
  if (fd < 0) return checked_dir_error("failed to open " + base::path_text(shown), errno);
  return CheckedDir(fd, shown, within_);
}

std::optional<FileId> CheckedDir::id() const {
  struct stat st {};
  if (::fstat(fd_of(*this), &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

base::Result<CheckedDir> CheckedDir::parent(const FileId& expected) const {
  const fs::path shown = path_.parent_path();
  int fd = ::openat(fd_of(*this), "..", kCheckedDirFlags);
  if (fd < 0) return checked_dir_error("failed to open " + base::path_text(shown), errno);
  CheckedDir dir(fd, shown, within_);
  if (dir.id() != expected)
    return checked_dir_error("failed to open " + base::path_text(shown), ENOENT);
  return dir;
}

namespace {

// A copy's temporary sibling of `target` in the open folder `dir_fd`: created exclusively
// (never through a link, never over anything), removed again unless it was renamed into place.
class CopyStaging {
 public:
  CopyStaging(int dir_fd, const std::string& target) : dir_fd_(dir_fd) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string stem = temp_sibling_stem_text(target);
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
      name_ = temp_sibling_name(stem, static_cast<uint64_t>(::getpid()), rng());
      fd_ = ::openat(dir_fd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) err_ = errno;
  }
  CopyStaging(const CopyStaging&) = delete;
  CopyStaging& operator=(const CopyStaging&) = delete;
  ~CopyStaging() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_ && err_ == 0) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  int fd() const { return fd_; }
  // The reason it could not be made (0 when it was).
  int error() const { return err_; }
  // Closes it and renames it over `target`; errno on failure.
  int place(const std::string& target) {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return errno;
    if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) return errno;
    placed_ = true;
    return 0;
  }

 private:
  int dir_fd_;
  std::string name_;
  int fd_ = -1;
  int err_ = 0;
  bool placed_ = false;
};

}  // namespace

base::Result<FileCopy> CheckedDir::copy_file_to(std::string_view name, const CheckedDir& to,
                                                std::string_view target) const {
  const std::string src_name(name), dst_name(target);
  const fs::path src_shown = path_ / base::path_from_text(src_name);
  const fs::path dst_shown = to.path_ / base::path_from_text(dst_name);
  // Reached from this checked folder without following a link, the file lies where it does:
  // no check of its path is needed.
  size_t size = 0;
  auto opened = open_regular_os(base::path_from_text(src_name), {.follow_link = false}, size, this);
  if (!opened.ok())
    return base::Error(base::path_text(src_shown) + ": " + opened.error().message());
  CheckedFd src{*opened};
  struct stat st {};
  if (::fstat(src.fd, &st) != 0)
    return checked_dir_error("failed to read " + base::path_text(src_shown), errno);
  struct stat dst_st {};
  if (::fstatat(fd_of(to), dst_name.c_str(), &dst_st, 0) == 0) {
    if (dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino) return FileCopy::same_file;
    if (S_ISDIR(dst_st.st_mode))
      return checked_dir_error("failed to write " + base::path_text(dst_shown), EISDIR);
  }

  CopyStaging staged(fd_of(to), dst_name);
  if (staged.fd() < 0)
    return checked_dir_error("failed to create a file beside " + base::path_text(dst_shown),
                             staged.error());
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(src.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return checked_dir_error("failed to read " + base::path_text(src_shown), errno);
    }
    if (n == 0) break;
    KV_TRY_VOID(write_all(staged.fd(), buffer, static_cast<size_t>(n), dst_shown));
  }
  if (::fchmod(staged.fd(), st.st_mode & 07777) != 0)
    return checked_dir_error("failed to set mode of " + base::path_text(dst_shown), errno);
  if (int err = staged.place(dst_name))
    return checked_dir_error("failed to write " + base::path_text(dst_shown), err);
  return FileCopy::copied;
}

}  // namespace kavrin::platform
