// The one read loop of the file readers in this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

// Reads an open descriptor to its end, or to `max_bytes`, and closes it; the error text is
// the system's ("... (os error N)").
base::Result<std::string> read_and_close(int fd, size_t max_bytes = SIZE_MAX, size_t size_hint = 0);
// Pieces of a long file are this large: few enough calls, and lines of a log seldom split.
inline constexpr size_t kReadPieceBytes = size_t{1} << 20;
// The piece for a file expected to hold `expected` bytes (0: not known): the whole file and one
// byte more, so its end shows in the first read, between 64 KiB and kReadPieceBytes. No larger:
// under wine a read touches every page of the buffer it is given, which for a fresh 1 MiB
// buffer cost more than the rest of reading a small file.
inline size_t read_piece_bytes(size_t expected) {
  constexpr size_t kSmallest = size_t{64} << 10;
  if (expected == 0 || expected >= kReadPieceBytes) return kReadPieceBytes;
  return expected + 1 < kSmallest ? kSmallest : expected + 1;
}
// Up to `into.size()` bytes from `offset`, leaving the descriptor's position alone; 0 at the
// end of the file.
base::Result<size_t> read_fd_at(int fd, uint64_t offset, std::span<char> into);
void close_fd(int fd);
// The permission bits of the open file (on Windows 0444 for a read-only file, else 0666);
// nullopt when they cannot be read.
std::optional<unsigned> fd_permissions(int fd);

}  // namespace kavrin::platform
