/*
 * Keeps the undo and redo history of file edits and deletions as snapshots of a file's earlier
 * bytes and mode, and writes those bytes back on request. Tools call record_before_change or
 * record_before_delete before they touch a path. The manager then reads the file through a handle
 * checked against the workspace roots, pushes an entry, drops the oldest entries past
 * MAX_UNDO_ENTRIES and clears redo. Undo and redo first snapshot the current state onto the
 * opposite stack, then write back or remove through folders opened once and checked against their
 * root. Turn markers split the undo stack, and one process-wide manager serves the free functions,
 * with its mutex serializing each operation.
 */
#include "tools/undo_history.h"

#include <system_error>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/checked_dir.h"
#include "platform/dir_entry.h"
#include "platform/fs.h"
#include "platform/held_file.h"
#include "tools/fs_errors.h"
#include "tools/paths.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& p) {
  return base::lossy_utf8(base::path_text(p));
}

// The deleted flag only picks the wording: content not kept from before a deletion, or from before
// a modification.
base::Error not_kept(const UndoEntry& entry) {
  const char* when = entry.deleted ? " 删除前的内容未保存" : " 修改前的内容未保存";
  return base::Error("无法恢复：" + display(entry.path) + when);
}

// The root `path` resolves into now, in its resolved form: what a folder opened on the way
// must still lie in once opened.
base::Result<fs::path> root_holding(const std::vector<fs::path>& roots, const fs::path& path) {
  auto root = real_root_holding(roots, path);
  if (!root) return base::Error(base::ErrorKind::OutsideRoot, "leads outside the workspace");
  return *root;
}

// Removes what the change created: a file or a link, never a directory tree. It goes from the
// folder that holds it, opened once and checked to lie in its root.
base::Result<void> remove_created(const fs::path& p, const std::vector<fs::path>& roots) {
  // Every failure message says nothing was removed, because the removal is the last step.
  auto stopped = [&](const std::string& why) {
    return base::Error("Could not remove " + display(p) + ": " + why + "; nothing was removed");
  };
  const fs::path parent = p.parent_path();
  // The root is looked up for the parent, since the file itself may already be gone.
  auto root = root_holding(roots, parent);
  if (!root.ok()) return stopped(root.error().message());
  auto dir = platform::CheckedDir::open(parent, *root);
  if (!dir.ok()) {
    // No folder, so nothing of the change is left to take back.
    if (platform::entry_kind(parent) == platform::EntryKind::missing) return base::ok();
    return stopped(dir.error().message());
  }
  const std::string name = base::path_text(p.filename());
  std::error_code ec;
  platform::EntryKind kind = dir->kind_of(name, ec);
  if (ec) return stopped(fs_error_text(ec));
  // An entry that is already gone counts as undone, so reverting it twice is harmless.
  if (kind == platform::EntryKind::missing) return base::ok();
  // A folder now standing at the path is refused, so a folder created since then is never removed
  // together with what it holds.
  if (kind == platform::EntryKind::directory)
    return base::Error(display(p) + " is a directory now; it was not removed");
  platform::TreeRemoval removal = platform::remove_tree(*dir, name);
  if (!removal.ok()) return stopped(fs_error_text(removal.error));
  return base::ok();
}

// Writes the kept bytes back: the folders that are gone are made from the deepest one that is
// there, opened once and checked, and the file is written in the folder checked on its
// descriptor.
base::Result<void> write_back(const fs::path& p, const std::string& content,
                              std::optional<unsigned> mode, const std::vector<fs::path>& roots) {
  // Counts the folders that open_making creates, so a failure message can report them even though
  // the file was not written.
  uint64_t made = 0;
  auto stopped = [&](const base::Error& why) {
    return base::Error("Could not restore " + display(p) + ": " + why.message() +
                       "; the file was not written, " + folders_made_text(made));
  };
  const fs::path parent = p.parent_path();
  auto folder_root = root_holding(roots, parent);
  if (!folder_root.ok()) return stopped(folder_root.error());
  auto folder = platform::CheckedDir::open_making(parent, *folder_root, made);
  if (!folder.ok()) return stopped(folder.error());
  // The file's own root is resolved again after the folders exist, so the write is bound to where
  // the full path resolves now.
  auto within = root_holding(roots, p);
  if (!within.ok()) return stopped(within.error());
  auto w = platform::write_file_atomic(p, content, {.mode = mode, .within = std::move(*within)});
  if (!w.ok()) return stopped(w.error());
  return base::ok();
}

}  // namespace

UndoManager::Snapshot UndoManager::snapshot(const fs::path& path,
                                            const std::vector<fs::path>& roots) const {
  std::error_code ec;
  // fs::status follows links, so a link to a regular file passes the type check below.
  fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) {
    // Nothing there, unless the status itself could not be read.
    bool unknown =
        ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
    // A missing path yields no content and is not marked lost, which the undo paths treat as a
    // created file to remove.
    return Snapshot{std::nullopt, unknown};
  }
  // lost marks a state that cannot be restored; undoing such an entry reports that instead of
  // touching the path.
  const Snapshot lost{std::nullopt, true};
  // over_cap also sets the last field, which record_snapshot turns into a note that the change
  // cannot be undone.
  const Snapshot over_cap{std::nullopt, true, std::nullopt, true};
  if (!fs::is_regular_file(st)) return lost;
  // The bytes and the mode come from the file opened once and checked to lie in the root the
  // path resolves into: what lies outside never gets into the history.
  auto within = real_root_holding(roots, path);
  if (!within) return lost;
  auto file = platform::HeldFile::open(path, {.within = std::move(within)});
  if (!file.ok()) return lost;
  // Checking the size first avoids reading an oversized file; the per-piece check below still
  // catches a file that grew after it was opened.
  if (file->size() > max_snapshot_bytes_) return over_cap;
  std::string bytes;
  bool over = false;
  auto read = file->read_pieces([&](std::string_view piece) {
    over = bytes.size() + piece.size() > max_snapshot_bytes_;
    if (!over) bytes.append(piece);
    return !over;
  });
  if (over) return over_cap;
  auto mode = file->mode();
  if (!read.ok() || !mode) return lost;
  // Only the permission bits (07777) are kept, so file-type bits never reach write_file_atomic.
  return Snapshot{std::move(bytes), false, *mode & 07777u};
}

// The caller holds mu_. Each new change clears redo, because redo entries describe states that
// this change has moved past.
void UndoManager::record(UndoEntry entry) {
  undo_.push_back(std::move(entry));
  while (undo_.size() > MAX_UNDO_ENTRIES) undo_.erase(undo_.begin());
  redo_.clear();
}

UndoNote UndoManager::record_snapshot(const fs::path& path, const std::vector<fs::path>& roots,
                                      bool deleted) {
  std::lock_guard lk(mu_);
  Snapshot s = snapshot(path, roots);
  record(UndoEntry{path, std::move(s.content), deleted, false, s.lost, s.mode, roots});
  if (!s.over_cap) return std::nullopt;
  // max_snapshot_bytes_ >> 20 gives whole mebibytes, e.g. 10485760 bytes prints as 10 MB.
  return "Note: this change cannot be undone: " + display(path) + " is larger than " +
         std::to_string(max_snapshot_bytes_ >> 20) + " MB, so its content was not kept.";
}

UndoNote UndoManager::record_before_change(const fs::path& path,
                                           const std::vector<fs::path>& roots) {
  return record_snapshot(path, roots, false);
}

UndoNote UndoManager::record_before_delete(const fs::path& path,
                                           const std::vector<fs::path>& roots) {
  return record_snapshot(path, roots, true);
}

void UndoManager::record_link_delete(const fs::path& path) {
  std::lock_guard lk(mu_);
  // A deleted link's target is not kept, so the entry is marked lost and undoing it only reports
  // that it cannot be restored.
  record(UndoEntry{path, std::nullopt, true, false, true});
}

void UndoManager::push_turn_marker() {
  std::lock_guard lk(mu_);
  // The marker's path is a fixed name; only is_marker matters to the undo paths.
  record(UndoEntry{base::path_from_text(TURN_MARKER_PATH), std::nullopt, false, true, false});
}

base::Result<std::string> UndoManager::undo_last() {
  std::lock_guard lk(mu_);
  UndoEntry entry;
  // Markers on top of the stack are discarded, so a single undo steps over turn boundaries and
  // reverts the latest real change.
  while (true) {
    if (undo_.empty()) return base::Error("Nothing to undo");
    entry = std::move(undo_.back());
    undo_.pop_back();
    if (!entry.is_marker) break;
  }
  // A lost entry has already been popped, so it leaves the history and nothing is pushed onto
  // redo.
  if (entry.content_lost) return not_kept(entry);
  // The present state goes onto redo before the revert is attempted, so redo can later put this
  // state back.
  Snapshot now = snapshot(entry.path, entry.roots);
  redo_.push_back(UndoEntry{entry.path, std::move(now.content), entry.deleted, false, now.lost,
                            now.mode, entry.roots});
  return revert_undo_entry(entry);
}

base::Result<std::string> UndoManager::redo_last() {
  std::lock_guard lk(mu_);
  if (redo_.empty()) return base::Error("Nothing to redo");
  UndoEntry entry = std::move(redo_.back());
  redo_.pop_back();
  if (entry.content_lost) return not_kept(entry);
  Snapshot now = snapshot(entry.path, entry.roots);
  undo_.push_back(UndoEntry{entry.path, std::move(now.content), entry.deleted, false, now.lost,
                            now.mode, entry.roots});
  // No kept content means the path did not exist in that state, so redo removes it again.
  if (!entry.before) {
    KV_TRY_VOID(remove_created(entry.path, entry.roots));
    return "Redone deletion of: " + display(entry.path);
  }
  KV_TRY_VOID(write_back(entry.path, *entry.before, entry.mode, entry.roots));
  return "Redone changes to: " + display(entry.path);
}

base::Result<TurnUndo> UndoManager::undo_turn() {
  std::lock_guard lk(mu_);
  TurnUndo out;
  // Entries are reverted newest first until a marker, which is consumed; these reverts push
  // nothing onto redo. With no marker on the stack, every entry is still reverted before the error
  // is returned.
  while (true) {
    if (undo_.empty()) return base::Error("No turn boundary found");
    UndoEntry entry = std::move(undo_.back());
    undo_.pop_back();
    if (entry.is_marker) return out;
    // One change that cannot be taken back never keeps the others in place.
    auto r = revert_undo_entry(entry);
    if (r.ok()) {
      out.reverted.push_back(std::move(r).value());
    } else {
      out.failed.push_back(r.error().full_text());
    }
  }
}

// Returns copies, so callers can inspect the stacks without holding the lock.
std::vector<UndoEntry> UndoManager::undo_entries() const {
  std::lock_guard lk(mu_);
  return undo_;
}

std::vector<UndoEntry> UndoManager::redo_entries() const {
  std::lock_guard lk(mu_);
  return redo_;
}

void UndoManager::clear() {
  std::lock_guard lk(mu_);
  undo_.clear();
  redo_.clear();
}

// Shared by undo_last and undo_turn; it reads no manager state and runs under whatever lock its
// caller holds.
base::Result<std::string> revert_undo_entry(const UndoEntry& entry) {
  if (entry.content_lost) return not_kept(entry);
  if (!entry.before) {
    KV_TRY_VOID(remove_created(entry.path, entry.roots));
    return "Removed created file: " + display(entry.path);
  }
  KV_TRY_VOID(write_back(entry.path, *entry.before, entry.mode, entry.roots));
  return (entry.deleted ? "Restored deleted file: " : "Reverted changes to: ") +
         display(entry.path);
}

UndoManager& undo_manager() {
  // A function-local static, so the single manager is built on first use.
  static UndoManager manager;
  return manager;
}

UndoNote record_before_change(const fs::path& path, const std::vector<fs::path>& roots) {
  return undo_manager().record_before_change(path, roots);
}
UndoNote record_before_delete(const fs::path& path, const std::vector<fs::path>& roots) {
  return undo_manager().record_before_delete(path, roots);
}
void record_link_delete(const fs::path& path) {
  undo_manager().record_link_delete(path);
}
void push_turn_marker() {
  undo_manager().push_turn_marker();
}
base::Result<std::string> undo_last() {
  return undo_manager().undo_last();
}
base::Result<std::string> redo_last() {
  return undo_manager().redo_last();
}
base::Result<TurnUndo> undo_turn() {
  return undo_manager().undo_turn();
}

}  // namespace kavrin::tools
