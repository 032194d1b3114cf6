// The warm and cold archive of a conversation: history that compaction cut out of the hot
// message list, distilled into small records, and the persistent form of those records
// (the session file layers.json).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavrin::context {

// One archived turn.
struct CompressedTurn {
  std::string user_goal;
  std::vector<std::string> tool_summaries;
  std::vector<std::string> decisions;
  std::vector<std::string> files;
  std::vector<std::string> keywords;
  bool operator==(const CompressedTurn&) const = default;
};

// A further reduced turn, or the merge of several.
struct ColdEntry {
  std::string goal;
  std::string conclusion;
  std::vector<std::string> keywords;
  bool operator==(const ColdEntry&) const = default;
};

inline constexpr size_t WARM_MAX = 10;
inline constexpr size_t COLD_MAX = 20;
// What one entry may hold, so that a merge costs the same at any age of the conversation and
// layers.json stays small: the goals a cold entry gathers by merging (the oldest and the newest
// kept), and the decisions, tool summaries and files of a warm entry (the first ones kept).
inline constexpr size_t COLD_GOAL_MAX_CHARS = 1000;
inline constexpr size_t ENTRY_LIST_MAX = 10;

struct ContextLayers {
  std::vector<CompressedTurn> warm;  // oldest first
  std::vector<ColdEntry> cold;       // merged entries go to position 0
  size_t warm_max = WARM_MAX;
  size_t cold_max = COLD_MAX;
  bool operator==(const ContextLayers&) const = default;
};

// One archived entry as stored, stamped with the epoch of the save.
template <class Entry>
struct LayerRecord {
  uint32_t epoch = 0;
  Entry entry;
  bool operator==(const LayerRecord&) const = default;
};

struct LayersFile {
  uint32_t version = 1;
  std::vector<LayerRecord<CompressedTurn>> warm;
  std::vector<LayerRecord<ColdEntry>> cold;
  bool operator==(const LayersFile&) const = default;
};

// One compact JSON document, keys in field order, no trailing newline.
std::string write_layers_file(const LayersFile& file);
// Strict: duplicate keys, wrong kinds (null included), versions or epochs outside 0 ..
// 4294967295, a missing required key or trailing characters make the whole text invalid.
// Unknown keys are skipped; "warm" and "cold" default to empty lists.
base::Result<LayersFile> read_layers_file(std::string_view text);

// The records of a save: every entry stamped with `epoch`.
LayersFile layers_file_from(const ContextLayers& layers, uint32_t epoch);
// The entries of the records whose epoch is not later than `committed_epoch`.
ContextLayers layers_from_file(const LayersFile& file, uint32_t committed_epoch);

}  // namespace kavrin::context
