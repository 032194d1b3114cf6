#include "tools/undo_history.h"

#include <system_error>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "platform/fs.h"
#include "tools/fs_errors.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& p) {
  return base::lossy_utf8(base::path_text(p));
}

base::Error not_kept(const UndoEntry& entry) {
  const char* when = entry.deleted ? " 删除前的内容未保存" : " 修改前的内容未保存";
  return base::Error("无法恢复：" + display(entry.path) + when);
}

// Removes what the change created: a file or a link, never a directory tree.
base::Result<void> remove_created(const fs::path& p) {
  std::error_code ec;
  platform::EntryKind kind = platform::entry_kind(p, ec);
  if (ec || kind == platform::EntryKind::missing) return base::ok();
  if (kind == platform::EntryKind::directory)
    return base::Error(display(p) + " is a directory now; it was not removed");
  platform::TreeRemoval removal = platform::remove_tree(p);
  if (!removal.ok()) return base::Error(fs_error_text(removal.error));
  return base::ok();
}

base::Result<void> write_back(const fs::path& p, const std::string& content,
                              std::optional<unsigned> mode) {
  std::error_code ec;
  fs::path parent = p.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return base::Error(fs_error_text(ec));
  }
  auto r = platform::write_file_atomic(p, content, {.mode = mode});
  if (!r.ok()) return std::move(r).error();
  return base::ok();
}

}  // namespace

UndoManager::Snapshot UndoManager::snapshot(const fs::path& path) const {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) {
    // Nothing there, unless the status itself could not be read.
    bool unknown =
        ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
    return Snapshot{std::nullopt, unknown};
  }
  if (!fs::is_regular_file(st)) return Snapshot{std::nullopt, true};
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return Snapshot{std::nullopt, true};
  if (size > max_snapshot_bytes_) return Snapshot{std::nullopt, true, std::nullopt, true};
  auto bytes = platform::read_file(path);
  if (!bytes.ok()) return Snapshot{std::nullopt, true};
  if (bytes->size() > max_snapshot_bytes_) return Snapshot{std::nullopt, true, std::nullopt, true};
  return Snapshot{std::move(bytes).value(), false,
                  static_cast<unsigned>(st.permissions()) & 07777u};
}

void UndoManager::record(UndoEntry entry) {
  undo_.push_back(std::move(entry));
  while (undo_.size() > MAX_UNDO_ENTRIES) undo_.erase(undo_.begin());
  redo_.clear();
}

UndoNote UndoManager::record_snapshot(const fs::path& path, bool deleted) {
  std::lock_guard lk(mu_);
  Snapshot s = snapshot(path);
  record(UndoEntry{path, std::move(s.content), deleted, false, s.lost, s.mode});
  if (!s.over_cap) return std::nullopt;
  return "Note: this change cannot be undone: " + display(path) + " is larger than " +
         std::to_string(max_snapshot_bytes_ >> 20) + " MB, so its content was not kept.";
}

UndoNote UndoManager::record_before_change(const fs::path& path) {
  return record_snapshot(path, false);
}

UndoNote UndoManager::record_before_delete(const fs::path& path) {
  return record_snapshot(path, true);
}

void UndoManager::record_link_delete(const fs::path& path) {
  std::lock_guard lk(mu_);
  record(UndoEntry{path, std::nullopt, true, false, true});
}

void UndoManager::push_turn_marker() {
  std::lock_guard lk(mu_);
  record(UndoEntry{base::path_from_text(TURN_MARKER_PATH), std::nullopt, false, true, false});
}

base::Result<std::string> UndoManager::undo_last() {
  std::lock_guard lk(mu_);
  UndoEntry entry;
  while (true) {
    if (undo_.empty()) return base::Error("Nothing to undo");
    entry = std::move(undo_.back());
    undo_.pop_back();
    if (!entry.is_marker) break;
  }
  if (entry.content_lost) return not_kept(entry);
  Snapshot now = snapshot(entry.path);
  redo_.push_back(
      UndoEntry{entry.path, std::move(now.content), entry.deleted, false, now.lost, now.mode});
  return revert_undo_entry(entry);
}

base::Result<std::string> UndoManager::redo_last() {
  std::lock_guard lk(mu_);
  if (redo_.empty()) return base::Error("Nothing to redo");
  UndoEntry entry = std::move(redo_.back());
  redo_.pop_back();
  if (entry.content_lost) return not_kept(entry);
  Snapshot now = snapshot(entry.path);
  undo_.push_back(
      UndoEntry{entry.path, std::move(now.content), entry.deleted, false, now.lost, now.mode});
  if (!entry.before) {
    KV_TRY_VOID(remove_created(entry.path));
    return "Redone deletion of: " + display(entry.path);
  }
  KV_TRY_VOID(write_back(entry.path, *entry.before, entry.mode));
  return "Redone changes to: " + display(entry.path);
}

base::Result<TurnUndo> UndoManager::undo_turn() {
  std::lock_guard lk(mu_);
  TurnUndo out;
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

base::Result<std::string> revert_undo_entry(const UndoEntry& entry) {
  if (entry.content_lost) return not_kept(entry);
  if (!entry.before) {
    KV_TRY_VOID(remove_created(entry.path));
    return "Removed created file: " + display(entry.path);
  }
  KV_TRY_VOID(write_back(entry.path, *entry.before, entry.mode));
  return (entry.deleted ? "Restored deleted file: " : "Reverted changes to: ") +
         display(entry.path);
}

UndoManager& undo_manager() {
  static UndoManager manager;
  return manager;
}

UndoNote record_before_change(const fs::path& path) {
  return undo_manager().record_before_change(path);
}
UndoNote record_before_delete(const fs::path& path) {
  return undo_manager().record_before_delete(path);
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
