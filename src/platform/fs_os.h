// Inside platform: the system half of write_file_atomic.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace kavrin::platform {

// Writes `path` (links already followed as `opts` says) through a temporary sibling in `dir`.
base::Result<void> write_file_atomic_at(const std::filesystem::path& path,
                                        const std::filesystem::path& dir, std::string_view data,
                                        const AtomicWriteOptions& opts);

// The temporary sibling of a target, one rule on every system: "." STEM "." PID "." 16 hex
// digits ".tmp" (".part" for a staged file the caller places itself), STEM being the start of
// the target's name (at most 100 bytes, whole UTF-8 characters), so that a name near the
// system's length limit can still be written.
std::string temp_sibling_stem_text(std::string_view name);
std::string temp_sibling_stem(const std::filesystem::path& target);
std::string temp_sibling_name(std::string_view stem, uint64_t pid, uint64_t random,
                              std::string_view ending = ".tmp");
// Whether `name` is exactly such a sibling of a target with `stem` (not a user's
// ".foo.txt.bak.tmp").
bool is_temp_sibling_name(std::string_view name, std::string_view stem);
// A writer killed between creating its temporary sibling and renaming it leaves the sibling
// behind (with the whole content, a secret perhaps). The next write of the same name removes
// such siblings (regular files only) once they are older than any write could take.
void remove_stale_temp_siblings(const std::filesystem::path& dir, std::string_view stem);

}  // namespace kavrin::platform
