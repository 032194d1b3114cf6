// Loading config.toml at start-up (with the repairs of config_migrate.h) and saving it.
//
// A load writes the file only when a repair changed something (or, where an older location
// exists, to move its record over). A save rebuilds the whole file from the record and
// replaces it atomically with mode 0600; a missing directory is created with mode 0700, a
// config.toml that is a symlink is written through to its target, and the environment's key
// is never written (the file's own value is kept in its place).
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "config/config_record.h"

namespace kavrin::config {

// The record in `path`, or nothing when it cannot be read or is not a valid configuration.
std::optional<KavrinConfig> read_config_file(const std::filesystem::path& path);

// Loads config_file_path(): the returned record always holds at least one LLM and one
// platform profile, and its active ids name existing ones. Errors: the file exists but cannot
// be read or is not valid UTF-8 (the I/O error), or it is not a valid configuration (the TOML
// reader's error). Never falls back to defaults by itself.
base::Result<KavrinConfig> load_config();
// The same for an explicit file and older location.
base::Result<KavrinConfig> load_config_at(const std::filesystem::path& file,
                                          const std::optional<std::filesystem::path>& legacy);

// Writes the whole record to config_file_path().
base::Result<void> save_config(const KavrinConfig& config);
base::Result<void> save_config_at(const KavrinConfig& config, const std::filesystem::path& file);

// The record as it goes into the file: every key that came from the environment replaced by
// the file's own value (unless the user gave that key in this run).
KavrinConfig record_for_file(const KavrinConfig& config);

}  // namespace kavrin::config
