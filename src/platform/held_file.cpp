/*
 * Holds one descriptor from open_regular and reads it only by offset through read_fd_at, so
 * read_pieces and read_at can run repeatedly and in any order without a shared file position. A
 * moved-from object keeps -1, which the destructor and move assignment take as nothing to close.
 */
#include "platform/held_file.h"

#include <memory>
#include <span>
#include <utility>

#include "platform/fd_read.h"
#include "platform/regular_file_open.h"

namespace kavrin::platform {

base::Result<HeldFile> HeldFile::open(const std::filesystem::path& path,
                                      const RegularFileLimits& limits, const CheckedDir* folder) {
  size_t size = 0;
  int fd = KV_TRY(open_regular(path, limits, size, folder));
  return HeldFile(fd, limits.max_bytes, size);
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), max_bytes_(other.max_bytes_), size_(other.size_) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  // Without this guard, a self-move would close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    max_bytes_ = other.max_bytes_;
    size_ = other.size_;
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) close_fd(fd_);
}

std::optional<unsigned> HeldFile::mode() const {
  return fd_permissions(fd_);
}

base::Result<void> HeldFile::read_pieces(
    const std::function<bool(std::string_view piece)>& on_piece) const {
  const size_t piece = read_piece_bytes(size_);
  std::unique_ptr<char[]> buf(new char[piece]);
  uint64_t total = 0;
  while (true) {
    size_t n = KV_TRY(read_fd_at(fd_, total, std::span<char>(buf.get(), piece)));
    if (n == 0) return base::ok();
    total += n;
    // A file that grew past the cap since it was opened is refused as one that was too large.
    if (total > max_bytes_) return too_large_error(RegularFileLimits{.max_bytes = max_bytes_});
    if (!on_piece(std::string_view(buf.get(), n))) return base::ok();
  }
}

base::Result<std::string> HeldFile::read_at(uint64_t offset, size_t length) const {
  // Short reads go on from where the last one ended. Bytes read before an early end are dropped
  // with the error.
  std::string out(length, '\0');
  size_t got = 0;
  while (got < length) {
    size_t n =
        KV_TRY(read_fd_at(fd_, offset + got, std::span<char>(out.data() + got, length - got)));
    if (n == 0) return base::Error("the file ended before the part asked for");
    got += n;
  }
  return out;
}

}  // namespace kavrin::platform
