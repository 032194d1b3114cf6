// A regular file kept open after a first pass over it, to read parts of it again later: what
// it held when opened stays readable through the open file even when its path is replaced
// meanwhile (a save replaces a session log, it never writes into it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/regular_file.h"

namespace kavrin::platform {

class HeldFile {
 public:
  // Opened with read_regular_file's checks and refusals (with `folder`: `path` is a name opened
  // relative to that open folder).
  static base::Result<HeldFile> open(const std::filesystem::path& path,
                                     const RegularFileLimits& limits,
                                     const CheckedDir* folder = nullptr);
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  // The file from its start, in pieces of at most 1 MiB, until `on_piece` returns false; a
  // file grown past the limits' cap since it was opened fails ("larger than N bytes").
  base::Result<void> read_pieces(const std::function<bool(std::string_view piece)>& on_piece) const;
  // `length` bytes from `offset`; a file that ends before that is an error.
  base::Result<std::string> read_at(uint64_t offset, size_t length) const;
  // The file's size when it was opened.
  size_t size() const { return size_; }
  // The open file's permission bits (fd_permissions); nullopt when they cannot be read.
  std::optional<unsigned> mode() const;

 private:
  HeldFile(int fd, size_t max_bytes, size_t size) : fd_(fd), max_bytes_(max_bytes), size_(size) {}
  int fd_ = -1;
  size_t max_bytes_ = 0;
  size_t size_ = 0;
};

}  // namespace kavrin::platform
