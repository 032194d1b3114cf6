// Reading a file that Kavrin reads by itself, unasked (rules files, the memory file, agent,
// command and skill definitions, workspace settings): a regular file only, opened without
// blocking, within a size cap; and for a file of a folder Kavrin does not own (the work dir),
// never through a link whose target lies outside that folder. A repository can carry links,
// FIFOs and huge files: each is skipped with a warning naming it, so that none can leak a file
// of the user's into a request, hang a start or exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kavrin::platform {

// The cap of an agent, command or skill definition.
inline constexpr size_t kDefinitionFileMaxBytes = 256 * 1024;
// The cap of a settings, hooks, ignore or project manifest file.
inline constexpr size_t kSettingsFileMaxBytes = 1024 * 1024;

struct RootFileLimits {
  size_t max_bytes = 0;
  // The folder the file must stay in once every link on its way is resolved. None for the
  // user's own files (home folder, configuration directory): their links are followed anywhere.
  std::optional<std::filesystem::path> root;
  // True: a file of another user's is passed over, silently (Linux; see RegularFileLimits).
  bool own_only = false;
};

// The file's bytes. Nothing, silently, when nothing is there (also a directory, a link to
// nothing); nothing with a warning "<path> leads outside the workspace; not read", "<path> is
// not a regular file; not read", "<path> is larger than N bytes; not read" or "<path> cannot be
// read (<why>); not read".
std::optional<std::string> read_root_file(const std::filesystem::path& path,
                                          const RootFileLimits& limits);

// Why a file that is there was not read.
enum class RootFileSkip { LeadsOutside, NotRegular, TooLarge, Unreadable };

struct RootFileRead {
  std::optional<std::string> bytes;
  // Set when something is there and was not read (never for a directory or a link to nothing).
  std::optional<RootFileSkip> skipped;
  // Unreadable: the system's words for why.
  std::string detail;
  // TooLarge: the file's size in bytes.
  uint64_t size = 0;
};

// The same read without the warning, for a caller that says itself what it met.
RootFileRead read_root_file_quietly(const std::filesystem::path& path,
                                    const RootFileLimits& limits);

}  // namespace kavrin::platform
