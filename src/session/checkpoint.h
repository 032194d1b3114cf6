// Checkpoints: a small summary of the condensed history per compaction epoch, kept in
// checkpoints/epoch-N.json, from which a session whose log or manifest is damaged is rebuilt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "session/loaded_session.h"

namespace kavrin::session {

struct CheckpointDecision {
  std::string what;
  std::string why;
  std::vector<std::string> files;
  bool operator==(const CheckpointDecision&) const = default;
};

struct CheckpointArtifact {
  std::string local_id;
  std::string title;
  std::string content_hash;
  std::string relative_path;
  bool operator==(const CheckpointArtifact&) const = default;
};

struct Checkpoint {
  uint32_t version = 2;
  std::string session_id;
  uint32_t epoch = 0;
  uint32_t parent_epoch = 0;
  std::string compression_level = "full";
  uint64_t msg_range[2] = {0, 0};
  std::string summary_natural;
  std::vector<std::string> goals;
  std::vector<CheckpointDecision> decisions;
  std::vector<std::string> open_items;
  std::vector<CheckpointArtifact> artifacts;
  std::string created_at;
  bool operator==(const Checkpoint&) const = default;
};

// <session dir>/checkpoints/epoch-N.json, N in plain decimal.
std::filesystem::path checkpoint_path(const std::filesystem::path& session_dir, uint32_t epoch);
// N when the name is "epoch-" + an unsigned 32-bit decimal (optional "+") + ".json".
std::optional<uint32_t> checkpoint_epoch_from_name(std::string_view name);
// The epochs of the checkpoint files, unsorted; empty when there is no checkpoints folder.
base::Result<std::vector<uint32_t>> list_checkpoint_epochs(
    const std::filesystem::path& session_dir);

// Pretty JSON like manifest.json, all twelve keys in order, empty optional members left out.
std::string checkpoint_text(const Checkpoint& checkpoint);
// Strict: required keys once, unknown keys skipped; the array form of a record is accepted.
base::Result<Checkpoint> parse_checkpoint(std::string_view text);

// The two-message conversation rebuilt from the newest checkpoint that reads, under the
// directory's own name as session id; nothing when no checkpoint reads. Writes nothing.
base::Result<std::optional<LoadedSession>> restore_from_checkpoint(
    const std::filesystem::path& session_dir);

}  // namespace kavrin::session
