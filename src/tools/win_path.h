// The path algebra of the Windows build, kept as pure functions over path text so that its
// rules stay specified and tested on every platform: names compared without case as the file
// system compares them (platform::windows_names_equal), drive letters, UNC shares, the verbatim
// prefix "\\?\" (where "\" alone separates), and both "\" and "/" as separators elsewhere. Nothing
// here touches the file system; where the Windows build asks for a canonical form, the caller
// passes the function that gives it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavrin::tools::winpath {

// A path split as the Windows path parser splits it.
struct Parsed {
  enum class Kind { None, Disk, Unc, DeviceNs, Verbatim, VerbatimDisk, VerbatimUnc };
  Kind kind = Kind::None;
  std::string prefix;  // as written ("C:", "\\server\share", "\\?\C:", ...)
  bool root = false;   // a separator after the prefix, or implied by it
  std::vector<std::string> parts;
};

Parsed parse(std::string_view text);
std::string render(const Parsed& p);

// Drive-rooted, UNC, device or verbatim; also "C:x" and any text starting "\\" or "//".
bool looks_absolute(std::string_view trimmed);
// "." dropped, ".." removing the component before it when there is one (else kept).
std::string normalize_lexically(std::string_view path);
// Without a leading "\\?\" or "//?/".
std::string strip_verbatim_prefix(std::string_view path);
// `rel` appended to `base`; a rooted `rel` keeps only the base's prefix; onto a verbatim base
// "/" becomes "\", "." is dropped and ".." removes a name but never the root.
std::string join(std::string_view base, std::string_view rel);
// Component-wise, each name (the drive or share too) compared without case as the file system
// compares names.
bool is_component_prefix(std::string_view base, std::string_view path);

// A name that the system reads as something other than the file it spells: an alternate data
// stream ("notes.txt:hidden"), a reserved device ("NUL", "con.txt", "COM1", "CONIN$"), or a
// name ending in a dot or a space, which the system drops ("secret." opens "secret").
bool is_unsafe_name(std::string_view name);

// The directory's canonical text, or nullopt when it does not exist or cannot be resolved.
using CanonicalizeFn = std::function<std::optional<std::string>(std::string_view dir)>;

// Canonical form when the lookup gives one, else the lexical form; "Working directory is
// empty" for an empty text.
base::Result<std::string> canonical_root(std::string_view dir, const CanonicalizeFn& canon);
// The candidate is refused ("Path traversal denied: {path}") outside every root, and also when
// it is a device path ("\\.\") or holds a name that `is_unsafe_name` refuses. A "\\?\" path
// holding "/" is refused ("Invalid path: ...") by both: no Windows name holds "/", and the
// system would not split there.
base::Result<std::string> resolve_scoped_path(const std::vector<std::string>& roots,
                                              std::string_view path, const CanonicalizeFn& canon);
base::Result<std::string> resolve_unscoped_path(std::string_view work_dir, std::string_view path,
                                                const CanonicalizeFn& canon);
// Textual and case-insensitive (full Unicode lower case).
bool is_inside_workspace(std::string_view path, std::optional<std::string_view> work_dir);
bool is_within_any_root(std::string_view path, const std::vector<std::string>& roots);
std::string workspace_relative_path(std::string_view work_dir, std::string_view path,
                                    const CanonicalizeFn& canon);
// Verbatim prefix stripped, lower-cased, trailing "\" and "/" removed.
std::string canonical_path_string(std::string_view path);

}  // namespace kavrin::tools::winpath
