/*
 * Opens a size-capped log file, first creating a private directory when none exists, and rotates
 * the file when a record would pass the cap. Every write goes through the mutex, and size_ tracks
 * the bytes written, so the cap is checked without asking the system.
 */
#include "platform/log_file.h"

#include <cerrno>

#include "base/path_text.h"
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
    return base::Error("cannot open the log file " + base::path_text(path) + ": " +
                       os_error_text(errno));
  return file;
}

LogFile::~LogFile() {
  close_file();
}

void LogFile::write(std::string_view line) {
  std::lock_guard lk(mu_);
  // Only a file that already holds bytes is moved aside: with a cap of 100, size 90 and a 20-byte
  // line rotate; size 0 and a 200-byte line is written whole.
  if (size_ + line.size() > cap_ && size_ > 0) {
    std::filesystem::path old = path_;
    old += ".1";
    // Closed first: Windows renames no open file.
    close_file();
    std::error_code ec;
    std::filesystem::rename(path_, old, ec);
    (void)reopen();
  }
  // A failed reopen leaves fd_ at -1, and the record is dropped.
  if (fd_ < 0) return;
  (void)append_bytes(line);
}

}  // namespace kavrin::platform
