// The record of one session, manifest.json: counts, epoch, times and the user's title.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::session {

inline constexpr std::string_view kCheckpointFallback = "checkpoint_fallback";

struct Manifest {
  uint32_t version = 1;
  std::string session_id;
  std::string work_dir;
  uint32_t committed_epoch = 0;
  uint64_t msg_count = 0;
  uint64_t estimated_tokens = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> title;
  std::optional<std::string> restore_degraded;
  // The size of the log the counts describe. The manifest is written before the log, so a log
  // of another size was not written with it (a save that failed after the manifest, a build
  // that does not set this key): the log, not `msg_count`, says how many messages there are.
  std::optional<uint64_t> log_bytes;
  bool operator==(const Manifest&) const = default;
};

// Version 1, the id as given, both times now, counters 0, no title. Writes nothing.
Manifest new_session_manifest(std::string session_id, const std::filesystem::path& work_dir);

// Pretty JSON, two-space indent, keys in field order, unset optional keys left out, one "\n".
std::string manifest_text(const Manifest& manifest);
// Strict: one object, required keys present once, kinds and ranges checked, null optional
// keys absent, unknown keys skipped, nothing but white space after it.
base::Result<Manifest> parse_manifest(std::string_view text);

// Creates the directory, then replaces manifest.json atomically (0600, never through a link).
base::Result<void> write_manifest(const std::filesystem::path& session_dir,
                                  const Manifest& manifest);
// Reads and parses <session dir>/manifest.json (a regular file within kManifestMaxBytes).
base::Result<Manifest> read_manifest(const std::filesystem::path& session_dir);

}  // namespace kavrin::session
