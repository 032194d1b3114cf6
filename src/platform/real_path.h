// Where an existing file or directory really is: every link (and on Windows every junction and
// mount point) resolved, in the form the system itself reports.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace kavrin::platform {

// The resolved absolute path of an existing entry; nullopt when it is missing, cannot be
// opened, or its links loop. On Windows the path is given in its ordinary form ("C:\\work",
// "\\\\server\\share\\dir"), never with the "\\\\?\\" prefix, so that every program it is handed
// to reads it alike.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& existing);

// The same for the file an open descriptor refers to (the name the system keeps for it), in
// the same form: the place a file was really opened at, whatever changed on its way since.
std::optional<std::filesystem::path> real_path_of_open_file(int fd);

// Whether `path` is `folder` or lies below it, both resolved as above (one spelling each).
bool resolved_path_lies_within(const std::filesystem::path& folder,
                               const std::filesystem::path& path);

// The one check of a file or folder opened by way of links (a descriptor's or handle's own
// path, as real_path_of_open_file gives it): nothing when `opened` lies in the resolved folder
// `within`, else "leads outside <within>" (ErrorKind::OutsideRoot). One whose path cannot be
// told (nullopt) counts as outside.
base::Result<void> opened_lies_within(const std::optional<std::filesystem::path>& opened,
                                      const std::filesystem::path& within);

}  // namespace kavrin::platform
