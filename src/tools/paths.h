// Turning the paths that the model names into paths on disk, kept inside the roots: the work
// dir first, then the attached directories. A path is checked twice: lexically (after "." and
// ".." are resolved as text) and on disk, where the deepest existing part of it is resolved
// through symbolic links and must still lie inside a root; so a link never leads a tool out.
// Comparisons are component-wise and case-sensitive. The Windows build applies the rules of
// tools/win_path (names compared without case as the file system does, "\\" and "/", shares,
// the "\\?\" prefix; device names, streams and names ending in a dot or a space refused).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavrin::tools {

// A path that is not joined onto the work dir: one that begins with "/" (on Windows:
// `winpath::looks_absolute`).
bool looks_absolute(std::string_view trimmed_path);

// A path's names after lexical normalisation: "." dropped, ".." removing the name before it
// (dropped at the root, "/.." being "/", and kept at the start of a relative path), repeated and
// trailing separators dropped. No file-system access. The one normaliser of path text: tool
// paths and the path rules of the allow list both go through it. On Windows "\\" separates
// too, and a drive or share is the first name ("C:", its letter in capitals).
struct LexicalPath {
  bool absolute = false;
  std::vector<std::string> parts;
};
LexicalPath split_lexically(std::string_view path);

// The same as a path.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// The directory's canonical form when it exists and can be resolved, else its lexically
// normalised form. Error "Working directory is empty" for an empty text.
base::Result<std::filesystem::path> canonical_root(const std::filesystem::path& dir);

// Whether `base`'s components are the first components of `path` (exact comparison).
bool is_component_prefix(const std::filesystem::path& base, const std::filesystem::path& path);

// Whether `path` is one of `roots` or lies below one, as `is_component_prefix` tells (both
// resolved through links already: where a link inside the roots really leads, for the walks and
// the copy).
bool lies_within_any(const std::filesystem::path& path,
                     const std::vector<std::filesystem::path>& roots);

// For a guard, which must hold for every name the system takes as the same: whether `path` is
// `folder` or lies below it, and whether two names in one directory open the same entry. On
// Windows both compare without regard to case (the system opens ".GIT" as ".git"); elsewhere
// exactly, as `is_component_prefix`.
bool is_within_folder_folded(const std::filesystem::path& folder,
                             const std::filesystem::path& path);
bool same_entry_name(std::string_view a, std::string_view b);

// Where `path` (absolute, normalised) really leads: every existing component is resolved
// through links, the missing rest is appended as text. nullopt on a link loop.
std::optional<std::filesystem::path> resolve_through_links(const std::filesystem::path& path);

// The trimmed path, joined onto the canonical work dir when relative and normalised, accepted
// when it lies inside a root both as text and on disk. Errors: "Empty path", "Working
// directory is empty", "Path traversal denied: {trimmed path}". The result is the lexical
// path (a link inside the roots is left for the file operation to follow).
base::Result<std::filesystem::path> resolve_scoped_path(
    const std::vector<std::filesystem::path>& roots, std::string_view path);

// The same for a path a tool makes an entry at (a file written, a copy's destination), whose
// folders are made next: also refused when the resolved path still ends in "." or ".." ("Path
// ends in ..."), which no folder-making call takes.
base::Result<std::filesystem::path> resolve_scoped_target(
    const std::vector<std::filesystem::path>& roots, std::string_view path);

// The root that `path` (as resolve_scoped_path gives it) really lies in, in its resolved form
// (links resolved): the folder a file opened there must still lie in once opened, checked on
// the descriptor. nullopt when it lies in none.
std::optional<std::filesystem::path> real_root_holding(
    const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);

// The same resolution without any root test, for a read outside the workspace that the user
// approved. Errors: "Empty path", "Working directory is empty".
base::Result<std::filesystem::path> resolve_unscoped_path(const std::filesystem::path& work_dir,
                                                          std::string_view path);

// Text-only test (no file-system access): the path, joined onto the work dir when relative,
// equals the work dir or lies below it. False when the work dir is absent or blank.
bool is_inside_workspace(std::string_view path, std::optional<std::string_view> work_dir);
bool is_within_any_root(std::string_view path, const std::vector<std::filesystem::path>& roots);

// The path relative to the canonical work dir, "." for the work dir itself; a path outside it
// is given whole. Never fails.
std::string workspace_relative_path(const std::filesystem::path& work_dir,
                                    const std::filesystem::path& path);

// The same against a base already made canonical (for listings that show many paths).
std::string relative_display_path(const std::filesystem::path& canonical_base,
                                  const std::filesystem::path& path);

// Key under which two directories are the same: the path text without trailing "/".
std::string canonical_path_string(const std::filesystem::path& path);

}  // namespace kavrin::tools
