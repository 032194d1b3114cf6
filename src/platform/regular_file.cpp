/*
 * Reads regular files in two steps. open_regular takes a descriptor vetted by the system half and,
 * when a folder is required, checks the descriptor's own resolved path against it.
 * read_regular_file then reads that descriptor up to one byte past the limit. The piece readers go
 * through HeldFile instead; the folder variant opens the name relative to a folder that was
 * already checked.
 */
#include "platform/regular_file.h"

#include "base/path_text.h"
#include "platform/fd_read.h"
#include "platform/held_file.h"
#include "platform/real_path.h"
#include "platform/regular_file_open.h"

namespace kavrin::platform {

base::Error too_large_error(const RegularFileLimits& limits) {
  return base::Error("larger than " + std::to_string(limits.max_bytes) + " bytes");
}

base::Error hard_links_error(unsigned long links) {
  return base::Error("has " + std::to_string(links) + " hard links");
}

namespace {

// How much to read: one byte past the cap tells a file that grew after the check from one
// that fits.
size_t read_cap(const RegularFileLimits& limits) {
  // SIZE_MAX has no byte past it, so the cap stays SIZE_MAX rather than wrapping to 0.
  return limits.max_bytes == SIZE_MAX ? SIZE_MAX : limits.max_bytes + 1;
}

}  // namespace

base::Result<int> open_regular(const std::filesystem::path& path, const RegularFileLimits& limits,
                               size_t& size, const CheckedDir* folder) {
  int fd = KV_TRY(open_regular_os(path, limits, size, folder));
  if (!limits.within) return fd;
  // The check runs after opening, on the descriptor itself, so the path cannot change between
  // check and use. A failed check closes the descriptor so it is not leaked.
  auto inside = opened_lies_within(real_path_of_open_file(fd), *limits.within);
  if (!inside.ok()) {
    close_fd(fd);
    return inside.error();
  }
  return fd;
}

base::Result<std::string> read_regular_file(const std::filesystem::path& path) {
  return read_regular_file(path, RegularFileLimits{});
}

base::Result<std::string> read_regular_file(const std::filesystem::path& path,
                                            const RegularFileLimits& limits) {
  size_t size = 0;
  int fd = KV_TRY(open_regular(path, limits, size));
  auto text = KV_TRY(read_and_close(fd, read_cap(limits), size));
  // With max_bytes 10 the cap is 11. A file that grew from 10 to 15 bytes after the size check
  // yields 11 bytes, which exceeds 10, so it is refused.
  if (text.size() > limits.max_bytes) return too_large_error(limits);
  return text;
}

base::Result<void> read_regular_file_pieces(
    const std::filesystem::path& path, const RegularFileLimits& limits,
    const std::function<bool(std::string_view piece)>& on_piece) {
  auto file = KV_TRY(HeldFile::open(path, limits));
  return file.read_pieces(on_piece);
}

base::Result<void> read_regular_file_pieces(
    const CheckedDir& folder, std::string_view name, const RegularFileLimits& limits,
    const std::function<bool(std::string_view piece)>& on_piece) {
  auto file = KV_TRY(HeldFile::open(base::path_from_text(name), limits, &folder));
  return file.read_pieces(on_piece);
}

}  // namespace kavrin::platform
