// The log file of a front end that owns the terminal: appended to line by line, private to the
// user, and capped in size by moving the full file aside once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

class LogFile {
 public:
  // Opens the file for appending (created 0600, its directory 0700 when missing; a link at the
  // path is refused). Past `cap` bytes the file is renamed to "<name>.1" (replacing the older
  // one) and a new file is begun.
  static base::Result<std::shared_ptr<LogFile>> open(const std::filesystem::path& path,
                                                     uint64_t cap);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends one record; a failure loses the record and nothing else.
  void write(std::string_view line);

 private:
  LogFile() = default;
  // The system's half: open (or create) the file at path_ and read its size; close it; append
  // bytes (false on a failure, the rest of the record lost).
  bool reopen();
  void close_file();
  bool append_bytes(std::string_view bytes);

  std::mutex mu_;
  std::filesystem::path path_;
  uint64_t cap_ = 0;
  uint64_t size_ = 0;
  int fd_ = -1;
};

}  // namespace kavrin::platform
