// File writes that never leave a half-written file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace kavrin::platform {

struct AtomicWriteOptions {
  // Mode of the new file; nullopt keeps the existing file's mode, or 0644 less the umask.
  std::optional<unsigned> mode;
  // Create missing parent directories with this mode (existing ones are never chmod-ed).
  std::optional<unsigned> create_parents_mode;
  // A target that is a symlink is written through to the file it points at (a user's linked
  // dotfile stays linked); false replaces the link itself, for files the program alone owns.
  bool follow_link = true;
  // A link at the target (a dangling one too) is refused, neither followed nor replaced: for a
  // file of a fixed name in a folder that others fill, where a planted link would lead the
  // write into the file it names.
  bool refuse_link = false;
  // A resolved folder (real_path) the written file must lie in. The target's folder is opened
  // once and its descriptor's own path checked; the temporary file is made, renamed and (when
  // the rename fails) removed through that descriptor, so a folder on the way swapped for a
  // link after an earlier check cannot lead the write out ("leads outside <folder>",
  // ErrorKind::OutsideRoot). On Windows the folder's path is checked before the write.
  std::optional<std::filesystem::path> within;
};

// The error of refuse_link: "<path> is a link; not written" when `path` itself is a link
// (never followed), else ok. For a writer that reads the file before it writes it.
base::Result<void> refuse_link_at(const std::filesystem::path& path);

// Writes to a unique temporary sibling, syncs it, renames it over the target and syncs the
// directory.
// Temporary siblings of the same name older than an hour (left by a writer that was killed)
// are removed first.
base::Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                     const AtomicWriteOptions& opts = {});

// Whether `name` is the temporary sibling of an atomic write of any target.
bool is_any_temp_sibling_name(std::string_view name);
// Removes from `dir` the temporary siblings of every target that writers killed before their
// rename left there (regular files only), once older than any write could take: for a folder
// whose files may never be written again under the same name.
void remove_stale_temp_files(const std::filesystem::path& dir);

// Whole file as bytes.
base::Result<std::string> read_file(const std::filesystem::path& path);

// Text of the last OS error in the form "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The same for an error code, said in its own category: a system code (on Windows a Win32 code)
// with the system's text, an errno value with the C library's ("Invalid argument (os error
// 22)", never a Windows text for the same number), anything else with its own message.
std::string error_code_text(const std::error_code& ec);

}  // namespace kavrin::platform
