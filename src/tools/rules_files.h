// Rules files (CLAUDE.md, AGENTS.md and the like): the capped reader, and the collection of
// the rules of the directories between a file that read_file returns and its root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavrin::tools {

inline constexpr uint64_t RULES_FILE_MAX_BYTES = 65536;

// The trimmed text of a non-empty regular file of at most 65536 bytes that reads as UTF-8 and
// is not blank; nothing otherwise. A file of the work dir (or another folder Kavrin does not
// own) gives that folder as `root`: a link leading out of it is not followed. The user's own
// files give none. Skipped and unreadable files are logged as warnings; with `own_only`, a file
// of another account's is passed over.
std::optional<std::string> read_rules_file(const std::filesystem::path& path,
                                           const std::optional<std::filesystem::path>& root,
                                           bool own_only = false);

// Walks up from the file's directory: the work dir (first root) ends the walk unread, another
// root is read and ends it, any other directory is read and the walk goes on. Outside every
// root only this user's own files are read, and the walk ends unread at the first directory
// that is not this user's (above a file the user was allowed to read, in a folder of theirs). Each
// directory contributes "## [{dir}/{name}]\n\n{text}\n\n" for CLAUDE.md, then AGENTS.md, each file
// kept within the root its directory lies in (or within the directory itself, outside every root).
// The trimmed collection, or nothing when empty.
std::optional<std::string> collect_nested_rules_for_path(
    const std::filesystem::path& file, const std::vector<std::filesystem::path>& roots);

}  // namespace kavrin::tools
