// The process-wide history of file changes made by the file tools: a snapshot of each changed
// path from before the change, so that one change or one whole REPL turn can be taken back and
// re-applied. In memory only. Taking a change back never destroys data: a path whose content
// was not kept (a directory, an unreadable or oversized file) is refused, and a path that the
// change created is removed only when it is not a directory. A file comes back with its mode.
// What is kept is read from the file opened and checked to lie in its root, and what is put
// back is written and removed from its folder opened and checked so, never by a name resolved
// again: a folder on the way swapped for a link to elsewhere reads, writes and removes nothing
// there ("leads outside <root>").
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavrin::tools {

inline constexpr size_t MAX_UNDO_ENTRIES = 50;
inline constexpr uint64_t MAX_UNDO_SNAPSHOT_BYTES = 64ull << 20;
inline constexpr std::string_view TURN_MARKER_PATH = "__kavrin_turn_marker__";

struct UndoEntry {
  std::filesystem::path path;
  // The bytes the path held; absent when nothing was there (the change created it).
  std::optional<std::string> before;
  bool deleted = false;    // the change was a deletion by delete_path
  bool is_marker = false;  // start of a REPL turn; stands for no change
  // Something was there but its content was not kept: reverting to it is refused.
  bool content_lost = false;
  // The permission bits of the kept file.
  std::optional<unsigned> mode;
  // The roots of the call that made the change (work dir and added dirs): what the path is read
  // and restored within later, each folder opened once and checked to lie in the root it
  // resolves into. Empty for an entry that is never restored (a marker, a deleted link).
  std::vector<std::filesystem::path> roots;

  bool operator==(const UndoEntry&) const = default;
};

// A turn taken back: what was undone and what could not be, each newest change first.
struct TurnUndo {
  std::vector<std::string> reverted;
  std::vector<std::string> failed;
};

// The note a tool adds to its result when the change it is about to make cannot be undone.
using UndoNote = std::optional<std::string>;

class UndoManager {
 public:
  explicit UndoManager(uint64_t max_snapshot_bytes = MAX_UNDO_SNAPSHOT_BYTES)
      : max_snapshot_bytes_(max_snapshot_bytes) {}

  // A note when the content is over the snapshot cap and so the change cannot be undone.
  // `roots` are the call's roots, which the path lies in.
  UndoNote record_before_change(const std::filesystem::path& path,
                                const std::vector<std::filesystem::path>& roots);
  UndoNote record_before_delete(const std::filesystem::path& path,
                                const std::vector<std::filesystem::path>& roots);
  // A deleted link: on record without content, so undo never writes the bytes of the place it
  // led to (perhaps outside the roots) where the link stood.
  void record_link_delete(const std::filesystem::path& path);
  void push_turn_marker();
  // The message of the undone change, or an error ("Nothing to undo", a file-system error,
  // "无法恢复：{path} 删除前的内容未保存", or "无法恢复：{path} 修改前的内容未保存" for a replaced
  // file).
  base::Result<std::string> undo_last();
  base::Result<std::string> redo_last();
  // Undoes every change back to the newest turn marker that can be undone; the ones that
  // cannot are listed with the reason. An error only when no marker is found.
  base::Result<TurnUndo> undo_turn();

  // For tests and diagnostics.
  std::vector<UndoEntry> undo_entries() const;
  std::vector<UndoEntry> redo_entries() const;
  void clear();

 private:
  struct Snapshot {
    std::optional<std::string> content;
    bool lost = false;
    std::optional<unsigned> mode;
    bool over_cap = false;
  };
  UndoNote record_snapshot(const std::filesystem::path& path,
                           const std::vector<std::filesystem::path>& roots, bool deleted);
  Snapshot snapshot(const std::filesystem::path& path,
                    const std::vector<std::filesystem::path>& roots) const;
  void record(UndoEntry entry);  // caller holds mu_

  mutable std::mutex mu_;
  std::vector<UndoEntry> undo_;
  std::vector<UndoEntry> redo_;
  uint64_t max_snapshot_bytes_;
};

// Puts the entry's path back into the entry's state; the message or an error.
base::Result<std::string> revert_undo_entry(const UndoEntry& entry);

// The one history of the process, created on first use.
UndoManager& undo_manager();

UndoNote record_before_change(const std::filesystem::path& path,
                              const std::vector<std::filesystem::path>& roots);
UndoNote record_before_delete(const std::filesystem::path& path,
                              const std::vector<std::filesystem::path>& roots);
void record_link_delete(const std::filesystem::path& path);
void push_turn_marker();
base::Result<std::string> undo_last();
base::Result<std::string> redo_last();
base::Result<TurnUndo> undo_turn();

}  // namespace kavrin::tools
