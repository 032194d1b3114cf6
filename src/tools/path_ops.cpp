#include "tools/path_ops.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/checked_dir.h"
#include "platform/dir_entry.h"
#include "platform/dir_list.h"
#include "platform/link_copy.h"
#include "tools/fs_errors.h"
#include "tools/paths.h"
#include "tools/tool_args.h"
#include "tools/undo_history.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

base::Error fs_error(const std::error_code& ec) {
  return base::Error(fs_error_text(ec));
}

// Canonical roots as links resolve them, for deciding where a link may lead.
std::vector<fs::path> real_roots(const PathToolPayload& payload) {
  std::vector<fs::path> out;
  for (const auto& r : payload.roots()) {
    auto c = canonical_root(r);
    if (!c.ok()) continue;
    if (auto real = resolve_through_links(*c)) out.push_back(*real);
  }
  return out;
}

bool leads_inside(const fs::path& p, const std::vector<fs::path>& roots) {
  auto real = resolve_through_links(p);
  if (!real) return false;
  return lies_within_any(*real, roots);
}

// Puts a copy of the link `name` of `from` at `target` in `to`, over whatever non-directory
// stands there; the new link is checked from its own place (a relative link may lead elsewhere
// from there), and what it replaces is put on record, before the one rename that replaces it.
base::Result<void> copy_link(const platform::CheckedDir& from, const std::string& name,
                             const platform::CheckedDir& to, const std::string& target,
                             const std::vector<fs::path>& roots, CopyReport& report) {
  const fs::path target_path = to.path() / base::path_from_text(target);
  std::error_code ec;
  platform::EntryKind kind = to.kind_of(target, ec);
  if (kind == platform::EntryKind::directory)
    return fs_error(std::make_error_code(std::errc::is_a_directory));
  platform::LinkCopy made =
      KV_TRY(platform::copy_link(from, name, to, target, [&](const fs::path& made) {
        if (!leads_inside(made, roots)) return false;
        // A link standing there is not followed: where it leads may lie outside the roots.
        if (kind == platform::EntryKind::link) {
          record_link_delete(target_path);
        } else if (kind != platform::EntryKind::missing) {
          record_before_change(target_path, roots);
        }
        return true;
      }));
  if (made == platform::LinkCopy::made) ++report.copied;
  if (made == platform::LinkCopy::cannot_make) report.links_not_made.push_back(target_path);
  if (made == platform::LinkCopy::refused) report.links_leading_out.push_back(target_path);
  return base::ok();
}

// How many folders of a deep copy stay open on each side; those above are let go and opened
// again from below when the walk comes back up, checked to be the very folders it left.
constexpr size_t kHeldCopyLevels = 16;

// One folder of a copy's walk: the two open folders (or none, let go), who they are, and the
// names of the source's entries still to copy.
struct CopyLevel {
  std::optional<platform::CheckedDir> from;
  std::optional<platform::CheckedDir> into;
  platform::FileId from_id;
  platform::FileId into_id;
  // Where the source folder really is: its links are judged from there.
  fs::path source_at;
  std::vector<std::string> names;
  size_t next = 0;
};

// Copies what the open folder `source` holds into the open folder `dest`, each entry reached
// from the two open folders; every folder is checked once, when it is opened, and its files are
// copied relative to it. Links are copied as links when they lead inside the roots and skipped
// otherwise; special files are skipped. A link is made beside its place and renamed over what
// stands there, as a file's copy is written beside its place and renamed over it, so nothing is
// lost before its replacement is whole. A file that is its own source (a link or a hard link
// back to it) is left and named. Every file the copy replaces is put on the undo record first.
// The first failure ends the copy; what was copied stays, and the report counts it.
class FolderCopy {
 public:
  FolderCopy(const PathToolPayload& payload, CopyReport& report)
      : roots_(payload.roots()), link_roots_(real_roots(payload)), report_(report) {}

  base::Result<void> run(platform::CheckedDir source, platform::CheckedDir dest) {
    KV_TRY_VOID(enter(std::move(source), std::move(dest)));
    while (!levels_.empty()) {
      CopyLevel& level = levels_.back();
      if (level.next == level.names.size()) {
        KV_TRY_VOID(leave());
        continue;
      }
      const std::string name = level.names[level.next++];
      KV_TRY_VOID(copy_entry(name));
    }
    return base::ok();
  }

 private:
  base::Result<void> enter(platform::CheckedDir source, platform::CheckedDir dest) {
    CopyLevel level;
    std::error_code ec;
    level.names = source.list(ec);
    if (ec) return fs_error(ec);
    level.source_at = source.real().value_or(source.path());
    level.from_id = source.id().value_or(platform::FileId{});
    level.into_id = dest.id().value_or(platform::FileId{});
    level.from = std::move(source);
    level.into = std::move(dest);
    levels_.push_back(std::move(level));
    if (levels_.size() > kHeldCopyLevels) {
      CopyLevel& far = levels_[levels_.size() - 1 - kHeldCopyLevels];
      far.from.reset();
      far.into.reset();
    }
    return base::ok();
  }

  // The bottom folder is done: the walk goes back up to its parent, opened again from it
  // when it was let go.
  base::Result<void> leave() {
    CopyLevel done = std::move(levels_.back());
    levels_.pop_back();
    if (levels_.empty()) return base::ok();
    CopyLevel& parent = levels_.back();
    if (!parent.from) parent.from = KV_TRY(done.from->parent(parent.from_id));
    if (!parent.into) parent.into = KV_TRY(done.into->parent(parent.into_id));
    return base::ok();
  }

  base::Result<void> copy_entry(const std::string& name) {
    CopyLevel& level = levels_.back();
    const platform::CheckedDir& source = *level.from;
    const platform::CheckedDir& dest = *level.into;
    const fs::path target = dest.path() / base::path_from_text(name);
    std::error_code ec;
    platform::EntryKind kind = source.kind_of(name, ec);
    if (ec) return fs_error(ec);
    // What already stands at the target may be a link; writing through it must not leave the
    // roots.
    platform::EntryKind target_kind = dest.kind_of(name, ec);
    std::optional<fs::path> through;
    if (target_kind == platform::EntryKind::link && kind != platform::EntryKind::link) {
      through =
          resolve_through_links(dest.real().value_or(dest.path()) / base::path_from_text(name));
      if (!through || !lies_within_any(*through, link_roots_))
        return base::Error("Path traversal denied: " + base::path_text(target));
    }
    if (kind == platform::EntryKind::link) {
      // A link is copied as a link, and only when it leads inside the roots.
      if (leads_inside(level.source_at / base::path_from_text(name), link_roots_))
        KV_TRY_VOID(copy_link(source, name, dest, name, link_roots_, report_));
      return base::ok();
    }
    if (kind == platform::EntryKind::directory) {
      if (KV_TRY(dest.make_child(name))) ++report_.copied;
      platform::CheckedDir from = KV_TRY(source.inner(name));
      // A folder made here or found here is real and lies where `dest` lies; a link there to a
      // folder is followed only within the root.
      platform::CheckedDir into =
          KV_TRY(target_kind == platform::EntryKind::link ? dest.child(name) : dest.inner(name));
      return enter(std::move(from), std::move(into));
    }
    // Pipes, sockets and devices are not files to copy (reading a pipe would block).
    if (kind != platform::EntryKind::file) return base::ok();
    if (target_kind != platform::EntryKind::missing) record_before_change(target, link_roots_);
    platform::FileCopy made;
    if (through) {
      // Through a link to a file: the file it leads to is replaced, in its own folder, checked
      // against the root that holds it.
      auto within = real_root_holding(roots_, *through);
      if (!within) return base::Error("Path traversal denied: " + base::path_text(target));
      platform::CheckedDir holder =
          KV_TRY(platform::CheckedDir::open(through->parent_path(), *within));
      made = KV_TRY(source.copy_file_to(name, holder, base::path_text(through->filename())));
    } else {
      made = KV_TRY(source.copy_file_to(name, dest, name));
    }
    if (made == platform::FileCopy::same_file) {
      report_.same_files.push_back(target);
    } else {
      ++report_.copied;
    }
    return base::ok();
  }

  const std::vector<fs::path> roots_;
  const std::vector<fs::path> link_roots_;
  CopyReport& report_;
  std::vector<CopyLevel> levels_;
};

void collect_replaced(const fs::path& source, const fs::path& dest, size_t limit,
                      std::vector<fs::path>& out) {
  std::error_code ec;
  const std::vector<fs::path> names = platform::list_dir(source, ec);
  if (ec) return;
  for (const fs::path& name : names) {
    if (out.size() >= limit) return;
    const fs::path entry = source / name;
    fs::path target = dest / name;
    platform::EntryKind kind = platform::entry_kind(entry, ec);
    if (ec) return;
    platform::EntryKind target_kind = platform::entry_kind(target);
    if (target_kind == platform::EntryKind::missing) continue;
    if (kind == platform::EntryKind::directory) {
      std::error_code tec;
      if (fs::is_directory(fs::status(target, tec))) collect_replaced(entry, target, limit, out);
      continue;
    }
    if (target_kind != platform::EntryKind::directory) out.push_back(target);
  }
}

}  // namespace

std::vector<fs::path> files_a_copy_replaces(const fs::path& source, const fs::path& dest,
                                            size_t limit) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::file_status st = fs::status(source, ec);
  if (ec || !fs::exists(st) || limit == 0) return out;
  if (fs::is_directory(st)) {
    if (fs::is_directory(fs::status(dest, ec))) collect_replaced(source, dest, limit, out);
    return out;
  }
  fs::file_status dst = fs::status(dest, ec);
  if (fs::exists(dst) && !fs::is_directory(dst)) out.push_back(dest);
  return out;
}

std::vector<fs::path> copy_call_replaces(const base::Json& args, const PathToolPayload& payload,
                                         size_t limit) {
  const std::string* raw_src = string_arg(args, "source_path");
  const std::string* raw_dst = string_arg(args, "destination_path");
  if (!raw_src || !raw_dst) return {};
  auto src = resolve_scoped_path(payload.roots(), *raw_src);
  auto dst = resolve_scoped_path(payload.roots(), *raw_dst);
  if (!src.ok() || !dst.ok()) return {};
  return files_a_copy_replaces(*src, *dst, limit);
}

namespace {

// What a removal that stopped halfway did, and why it stopped.
std::string partial_removal_text(const platform::TreeRemoval& removal, const std::string& raw,
                                 const fs::path& work_dir) {
  std::string text = "Could not delete " + raw + ": " +
                     workspace_relative_path(work_dir, removal.failed_at) + ": " +
                     fs_error_text(removal.error);
  if (removal.removed == 0) return text + "; nothing was deleted";
  return text + "; " + std::to_string(removal.removed) + " entries inside it were deleted";
}

// When the path names a link (its last component, not followed) in a directory inside the
// roots: that link's own path. Removing a link touches nothing where it leads, so a link that
// leads out of the roots or nowhere may go as well.
std::optional<fs::path> named_link(const PathToolPayload& payload, std::string_view raw) {
  std::string_view trimmed = base::trim(raw);
  if (trimmed.empty() || trimmed.back() == '/') return std::nullopt;
  fs::path lexical = normalize_lexically(base::path_from_text(trimmed));
  fs::path name = lexical.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  fs::path parent = lexical.parent_path();
  std::string parent_text = parent.empty() ? std::string(".") : base::path_text(parent);
  auto dir = resolve_scoped_path(payload.roots(), parent_text);
  if (!dir.ok()) return std::nullopt;
  fs::path link = *dir / name;
  if (!platform::is_link(link)) return std::nullopt;
  return link;
}

// Removes the entry `path` names from the folder that holds it, opened once and checked to lie
// in a root: a folder on the way swapped for a link since the path was resolved leads nowhere.
base::Result<platform::TreeRemoval> remove_from_checked_folder(const PathToolPayload& payload,
                                                               const fs::path& path,
                                                               const std::string& raw) {
  const fs::path folder = path.parent_path();
  auto within = real_root_holding(payload.roots(), folder);
  if (!within) return base::Error("Path traversal denied: " + raw);
  platform::CheckedDir dir = KV_TRY(platform::CheckedDir::open(folder, *within));
  return platform::remove_tree(dir, base::path_text(path.filename()));
}

std::string not_deleted_text(const std::string& raw, const base::Error& why) {
  return "Could not delete " + raw + ": " + why.message() + "; nothing was deleted";
}

}  // namespace

base::Result<ToolResult> delete_path_tool(const base::Json& args, const PathToolPayload& payload) {
  const std::string* raw = string_arg(args, "path");
  if (!raw) return base::Error("Missing 'path' argument");
  if (raw->find('\0') == std::string::npos) {
    if (auto link = named_link(payload, *raw)) {
      std::error_code ec;
      bool to_dir = fs::is_directory(fs::status(*link, ec));
      record_link_delete(*link);
      auto removal = remove_from_checked_folder(payload, *link, *raw);
      if (!removal.ok()) return tool_result_failure(not_deleted_text(*raw, removal.error()));
      if (!removal->ok()) return fs_error(removal->error);
      return tool_result_success(std::string("Deleted ") + (to_dir ? "directory" : "file") + ": " +
                                 *raw);
    }
  }
  fs::path resolved = KV_TRY(resolve_scoped_path(payload.roots(), *raw));
  std::error_code ec;
  fs::file_status st = fs::status(resolved, ec);
  if (ec || !fs::exists(st)) return tool_result_failure("Path does not exist: " + *raw);
  bool is_dir = fs::is_directory(st);
  bool is_link = platform::is_link(resolved);
  if (is_dir && !is_link) {
    // Like rm with ".": a root is where every other call works, and all of it would go.
    auto real = resolve_through_links(resolved);
    for (const auto& root : real_roots(payload)) {
      if (real && *real == root)
        return tool_result_failure("Cannot delete a root directory: " + *raw);
    }
  }
  UndoNote undo_note = record_before_delete(resolved, payload.roots());
  // A file, or a link (to a file or a directory): only the entry itself goes; a directory goes
  // with everything in it, the links inside as entries.
  auto removal = remove_from_checked_folder(payload, resolved, *raw);
  if (!removal.ok()) return tool_result_failure(not_deleted_text(*raw, removal.error()));
  if (!removal->ok())
    return tool_result_failure(partial_removal_text(*removal, *raw, payload.work_dir));
  return tool_result_success(std::string("Deleted ") + (is_dir ? "directory" : "file") + ": " +
                             *raw + (undo_note ? "\n" + *undo_note : ""));
}

base::Result<ToolResult> create_directory_tool(const base::Json& args,
                                               const PathToolPayload& payload) {
  const std::string* raw = string_arg(args, "path");
  if (!raw) return base::Error("Missing 'path' argument");
  fs::path resolved = KV_TRY(resolve_scoped_path(payload.roots(), *raw));
  std::error_code ec;
  if (fs::exists(fs::status(resolved, ec)))
    return tool_result_failure("Path already exists: " + *raw);
  // Made from the deepest folder that is there, opened once and checked, downwards.
  auto within = real_root_holding(payload.roots(), resolved);
  if (!within) return base::Error("Path traversal denied: " + *raw);
  uint64_t made = 0;
  auto dir = platform::CheckedDir::open_making(resolved, *within, made);
  if (!dir.ok())
    return base::Error("Could not create " + *raw + ": " + dir.error().message() + "; " +
                       folders_made_text(made));
  return tool_result_success("Created directory: " + *raw);
}

namespace {

// How much of a copy that stopped halfway stands.
std::string copied_count_text(uint64_t copied) {
  if (copied == 0) return "nothing was copied";
  return std::to_string(copied) + (copied == 1 ? " entry was" : " entries were") +
         " copied before it stopped";
}

std::string joined_places(const std::vector<fs::path>& places, const fs::path& work_dir) {
  std::string out;
  for (const auto& p : places)
    out += (out.empty() ? "" : ", ") + workspace_relative_path(work_dir, p);
  return out;
}

// The entries a copy left out, said after its first line.
std::string skipped_entries_text(const CopyReport& report, const fs::path& work_dir) {
  std::string out;
  if (!report.same_files.empty())
    out += "\nNot copied (each is the same file as its source, so copying would empty it): " +
           joined_places(report.same_files, work_dir);
  if (!report.links_not_made.empty())
    out += "\nLinks not copied (this system cannot make links here): " +
           joined_places(report.links_not_made, work_dir);
  if (!report.links_leading_out.empty())
    out += "\nLinks not copied (from the copy they would lead outside the workspace): " +
           joined_places(report.links_leading_out, work_dir);
  return out;
}

}  // namespace

base::Result<ToolResult> copy_path_tool(const base::Json& args, const PathToolPayload& payload) {
  const std::string* raw_src = string_arg(args, "source_path");
  if (!raw_src) return base::Error("Missing 'source_path' argument");
  const std::string* raw_dst = string_arg(args, "destination_path");
  if (!raw_dst) return base::Error("Missing 'destination_path' argument");
  fs::path src = KV_TRY(resolve_scoped_path(payload.roots(), *raw_src));
  fs::path dst = KV_TRY(resolve_scoped_target(payload.roots(), *raw_dst));

  std::error_code ec;
  fs::file_status st = fs::status(src, ec);
  if (ec || !fs::exists(st)) return tool_result_failure("Source does not exist: " + *raw_src);
  bool is_dir = fs::is_directory(st);
  if (is_dir) {
    auto real_src = resolve_through_links(src);
    auto real_dst = resolve_through_links(dst);
    if (real_src && real_dst && is_component_prefix(*real_src, *real_dst))
      return tool_result_failure("Cannot copy a directory into itself: " + *raw_dst);
  }
  const std::string same_file = *raw_src + " and " + *raw_dst + " are the same file";
  // Each end is checked against the root that holds it, where its links lead: a file reached
  // by a link into an added root is copied as edit_file would edit it.
  auto src_within = real_root_holding(payload.roots(), src);
  if (!src_within) return base::Error("Path traversal denied: " + *raw_src);
  auto dst_within = real_root_holding(payload.roots(), dst);
  if (!dst_within) return base::Error("Path traversal denied: " + *raw_dst);
  auto stopped = [&](const base::Error& why, uint64_t copied, const std::string& kept = {}) {
    return base::Error("Could not copy " + *raw_src + " -> " + *raw_dst + ": " + why.message() +
                       "; " + copied_count_text(copied) + kept);
  };
  if (is_dir) {
    // Both folders are opened once, checked to lie in a root, and the copy goes on from them.
    CopyReport report;
    auto from = platform::CheckedDir::open(src, *src_within);
    if (!from.ok()) return stopped(from.error(), 0);
    auto into = platform::CheckedDir::open_making(dst, *dst_within, report.copied);
    if (!into.ok()) return stopped(into.error(), report.copied);
    auto copied = FolderCopy(payload, report).run(std::move(*from), std::move(*into));
    if (!copied.ok()) return stopped(copied.error(), report.copied);
    return tool_result_success("Copied directory: " + *raw_src + " -> " + *raw_dst +
                               skipped_entries_text(report, payload.work_dir));
  }
  // A file: the folders that really hold each end (links followed to the file itself) are
  // opened once and checked, and the copy goes on from them.
  auto src_real = resolve_through_links(src);
  auto dst_real = resolve_through_links(dst);
  if (!src_real) return base::Error("Path traversal denied: " + *raw_src);
  if (!dst_real) return base::Error("Path traversal denied: " + *raw_dst);
  // Said before anything is put on record; the copy itself compares the opened ends again.
  if (fs::equivalent(*src_real, *dst_real, ec))
    return base::Error(same_file + "; nothing was copied");
  const bool replaces = fs::exists(fs::status(*dst_real, ec));
  std::string undo_notes;
  for (const auto& replaced : files_a_copy_replaces(src, dst))
    if (UndoNote note = record_before_change(replaced, payload.roots())) undo_notes += "\n" + *note;
  auto from = platform::CheckedDir::open(src_real->parent_path(), *src_within);
  if (!from.ok()) return stopped(from.error(), 0);
  uint64_t made = 0;
  auto into = platform::CheckedDir::open_making(dst_real->parent_path(), *dst_within, made);
  if (!into.ok()) return stopped(into.error(), made);
  auto copied = from->copy_file_to(base::path_text(src_real->filename()), *into,
                                   base::path_text(dst_real->filename()));
  if (!copied.ok())
    return stopped(copied.error(), made, replaces ? "; " + *raw_dst + " is as it was" : "");
  if (*copied == platform::FileCopy::same_file)
    return base::Error(same_file + "; " + copied_count_text(made));
  return tool_result_success("Copied file: " + *raw_src + " -> " + *raw_dst + undo_notes);
}

}  // namespace kavrin::tools
