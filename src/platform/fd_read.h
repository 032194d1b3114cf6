// The one read loop of the file readers in this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
// Up to `into.size()` bytes from `offset`, leaving the descriptor's position alone; 0 at the
// end of the file.
base::Result<size_t> read_fd_at(int fd, uint64_t offset, std::span<char> into);
void close_fd(int fd);

}  // namespace kavrin::platform
