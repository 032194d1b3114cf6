#include "platform/dir_entry_os.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "platform/checked_dir.h"
#include "platform/dir_entry.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

EntryKind entry_kind_at(int dir_fd, const char* name, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) ec.assign(errno, std::generic_category());
    return EntryKind::missing;
  }
  return entry_kind_of_mode(st.st_mode);
}

EntryKind entry_kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::other;
}

EntryKind entry_kind(const fs::path& path, std::error_code& ec) {
  return entry_kind_at(AT_FDCWD, path.c_str(), ec);
}

namespace {

// The removal goes down by descriptor: each directory is opened from its parent's descriptor
// without following a link, and every entry is looked at and removed relative to the
// descriptor of the directory that was listed. A name is never resolved again from the top, so
// a folder swapped for a link meanwhile cannot lead the removal out of the tree.

// Descriptors held at once on the way down; a parent further up is closed and opened again
// through ".." of its child when the removal comes back to it, checked to be the same directory.
constexpr size_t kHeldTreeLevels = 64;
// How often one name may turn from a directory into something else (or back) before the
// removal gives up on it.
constexpr int kTreeEntryChanges = 8;

struct TreeLevel {
  std::string name;  // in the level above (the first: in the folder that holds the tree)
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  std::vector<std::string> names;  // links first: see list_tree_level
  size_t next = 0;
  int changes = 0;  // of the entry at `next`
};

std::error_code errno_code(int err) {
  return std::error_code(err, std::generic_category());
}

bool is_missing_errno(int err) {
  return err == ENOENT || err == ENOTDIR;
}

// The names in the level's directory, the links first: one the system will not remove stops
// the removal before anything else went.
std::error_code list_tree_level(TreeLevel& level) {
  int dup = ::fcntl(level.fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return errno_code(errno);
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    int err = errno;
    ::close(dup);
    return errno_code(err);
  }
  std::vector<std::string> others;
  while (true) {
    errno = 0;  // readdir's end and its failure differ only in errno
    const dirent* e = ::readdir(dir);
    if (!e) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool link = e->d_type == DT_LNK;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      link =
          ::fstatat(level.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }
    (link ? level.names : others).push_back(std::move(name));
  }
  int err = errno;
  ::closedir(dir);
  if (err) return errno_code(err);
  level.names.insert(level.names.end(), std::make_move_iterator(others.begin()),
                     std::make_move_iterator(others.end()));
  return {};
}

class TreeRemover {
 public:
  // Removes `name` from the open folder `holder_fd` (borrowed); `target` names it in the report.
  TreeRemover(int holder_fd, fs::path target, std::string name, TreeRemoval& out)
      : target_(std::move(target)), out_(out), holder_fd_(holder_fd), top_name_(std::move(name)) {}
  TreeRemover(const TreeRemover&) = delete;
  TreeRemover& operator=(const TreeRemover&) = delete;
  ~TreeRemover() {
    for (auto& level : levels_)
      if (level.fd >= 0) ::close(level.fd);
  }

  void run() {
    while (step()) {
    }
  }

 private:
  // One entry looked at, or one emptied directory removed; false when all is done or the
  // removal stopped.
  bool step() {
    const std::string* name = &top_name_;
    if (!levels_.empty()) {
      TreeLevel& level = levels_.back();
      if (level.next == level.names.size()) return finish_level();
      name = &level.names[level.next];
    } else if (top_done_) {
      return false;
    }
    int dir_fd = levels_.empty() ? holder_fd_ : levels_.back().fd;
    struct stat st {};
    if (::fstatat(dir_fd, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return is_missing_errno(errno) ? next_entry() : fail(errno, *name);
    if (!S_ISDIR(st.st_mode)) {
      // A file or a link goes as the entry itself; a link's target is never touched.
      if (::unlinkat(dir_fd, name->c_str(), 0) == 0) {
        ++out_.removed;
        return next_entry();
      }
      if (errno == EISDIR) return changed(*name);
      return is_missing_errno(errno) ? next_entry() : fail(errno, *name);
    }
    TreeLevel level;
    int fd = ::openat(dir_fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // No longer a directory (swapped for a link or a file): looked at again.
      if (errno == ELOOP || errno == ENOTDIR) return changed(*name);
      return errno == ENOENT ? next_entry() : fail(errno, *name);
    }
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return fail(err, *name);
    }
    level.name = *name;
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    level.fd = fd;
    // The cursor stays on the directory until it is removed: should its name hold something
    // else by then, that is looked at again.
    levels_.push_back(std::move(level));
    if (std::error_code ec = list_tree_level(levels_.back())) return fail(ec.value(), {});
    if (levels_.size() > kHeldTreeLevels) {
      TreeLevel& far = levels_[levels_.size() - 1 - kHeldTreeLevels];
      ::close(far.fd);
      far.fd = -1;
    }
    return true;
  }

  // The entry under the cursor is dealt with, or gone.
  bool next_entry() {
    if (levels_.empty()) {
      top_done_ = true;
    } else {
      ++levels_.back().next;
      levels_.back().changes = 0;
    }
    return true;
  }

  // The entry turned into something else between two looks at it: looked at again, a few
  // times.
  bool changed(const std::string& name) {
    int& changes = levels_.empty() ? top_changes_ : levels_.back().changes;
    if (++changes > kTreeEntryChanges) return fail(ENOTDIR, name);
    return true;
  }

  // The directory at the bottom is empty now: it goes from its parent.
  bool finish_level() {
    int parent_fd = holder_fd_;
    if (levels_.size() > 1) {
      TreeLevel& parent = levels_[levels_.size() - 2];
      if (parent.fd < 0 && !reopen_parent(parent, levels_.back().fd)) return false;
      parent_fd = parent.fd;
    }
    std::string name = std::move(levels_.back().name);
    ::close(levels_.back().fd);
    levels_.pop_back();
    if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0) {
      ++out_.removed;
      return next_entry();
    }
    if (errno == ENOTDIR) return changed(name);
    return errno == ENOENT ? next_entry() : fail(errno, name);
  }

  // A parent closed on the way down, opened again as ".." of its child: only while it is the
  // very directory that was listed.
  bool reopen_parent(TreeLevel& parent, int child_fd) {
    struct stat st {};
    int fd = ::openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno, {});
    if (::fstat(fd, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino) {
      ::close(fd);
      return fail(ENOENT, {});  // moved away from where the removal found it
    }
    parent.fd = fd;
    return true;
  }

  // Stops the removal at `name` in the bottom directory (the bottom directory itself when
  // empty; the tree itself when no directory is open).
  bool fail(int err, const std::string& name) {
    out_.error = errno_code(err);
    out_.failed_at = target_;
    if (!levels_.empty()) {
      for (size_t i = 1; i < levels_.size(); ++i)
        out_.failed_at /= base::path_from_text(levels_[i].name);
      if (!name.empty()) out_.failed_at /= base::path_from_text(name);
    }
    return false;
  }

  fs::path target_;
  TreeRemoval& out_;
  int holder_fd_ = -1;
  std::string top_name_;
  bool top_done_ = false;
  int top_changes_ = 0;
  std::vector<TreeLevel> levels_;
};

}  // namespace

TreeRemoval remove_tree(const fs::path& path) {
  TreeRemoval out;
  const fs::path target = path.has_filename() ? path : path.parent_path();
  const fs::path holder = target.parent_path();
  int holder_fd = ::open(holder.empty() ? "." : holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (holder_fd < 0) {
    if (!is_missing_errno(errno)) {
      out.error = errno_code(errno);
      out.failed_at = target;
    }
    return out;
  }
  TreeRemover(holder_fd, target, target.filename().native(), out).run();
  ::close(holder_fd);
  return out;
}

TreeRemoval remove_tree(const CheckedDir& dir, std::string_view name) {
  TreeRemoval out;
  TreeRemover(static_cast<int>(dir.native_handle()), dir.path() / base::path_from_text(name),
              std::string(name), out)
      .run();
  return out;
}

}  // namespace kavrin::platform
