// Reading a file that a project folder supplies (ignore file, settings, memory file, session
// files): only a regular file is read, so a FIFO or a link to a device (/dev/zero, a terminal)
// can neither block Kavrin nor make it read without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

class CheckedDir;

struct RegularFileLimits {
  // A larger file is refused before a byte is read ("larger than N bytes").
  size_t max_bytes = SIZE_MAX;
  // False: a link at the path is refused, never followed.
  bool follow_link = true;
  // True: a file with more than one hard link is refused ("has N hard links"): another name
  // of it may lie anywhere on the volume, so it is not a file of the folder it was found in.
  bool single_link = false;
  // A resolved folder (real_path) the file must lie in. The opened descriptor's own path is
  // checked, so a folder on the way that was swapped for a link after an earlier check cannot
  // lead out ("leads outside <folder>", ErrorKind::OutsideRoot).
  std::optional<std::filesystem::path> within;
  // True: a file of another user's is refused ("belongs to another user",
  // ErrorKind::OtherUsers). Checked on Linux;
  // Windows owners are not compared.
  bool own_only = false;
};

// The whole content of a regular file (links followed). Anything else is an error, found on
// the opened descriptor without reading a byte; the text is the system's, as read_file's.
base::Result<std::string> read_regular_file(const std::filesystem::path& path);
base::Result<std::string> read_regular_file(const std::filesystem::path& path,
                                            const RegularFileLimits& limits);

// The same checks, then the content in pieces of at most 1 MiB, for files too large to hold
// at once; `on_piece` returns false to stop early.
base::Result<void> read_regular_file_pieces(
    const std::filesystem::path& path, const RegularFileLimits& limits,
    const std::function<bool(std::string_view piece)>& on_piece);
// The same for the file `name` of a folder opened and checked once, opened relative to that
// folder (on Windows by the folder's path and the name), never by a path resolved again.
base::Result<void> read_regular_file_pieces(
    const CheckedDir& folder, std::string_view name, const RegularFileLimits& limits,
    const std::function<bool(std::string_view piece)>& on_piece);

}  // namespace kavrin::platform
