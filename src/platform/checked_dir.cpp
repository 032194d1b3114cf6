/*
 * Shared half of CheckedDir: moving the handle between owners, and the root check applied after
 * every open. open_making climbs to the deepest existing folder, opens and checks it, then makes
 * and opens each missing folder from the one above.
 */
#include "platform/checked_dir.h"

#include <utility>

#include "base/path_text.h"
#include "platform/real_path.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

// The moved-from object keeps -1, so its destructor closes nothing.
CheckedDir::CheckedDir(CheckedDir&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      within_(std::move(other.within_)) {}

CheckedDir& CheckedDir::operator=(CheckedDir&& other) noexcept {
  if (this != &other) {
    // Our own handle is closed before taking the other's, or it would leak.
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    within_ = std::move(other.within_);
  }
  return *this;
}

CheckedDir::~CheckedDir() {
  close();
}

base::Result<CheckedDir> CheckedDir::checked(CheckedDir dir) {
  // On failure `dir` is dropped, closing the handle just opened.
  KV_TRY_VOID(opened_lies_within(dir.real(), dir.within_));
  return dir;
}

base::Result<CheckedDir> CheckedDir::open(const fs::path& path, const fs::path& within) {
  return checked(KV_TRY(open_path(path, within)));
}

base::Result<CheckedDir> CheckedDir::child(std::string_view name) const {
  return checked(KV_TRY(open_child(name)));
}

base::Result<CheckedDir> CheckedDir::open_making(const fs::path& path, const fs::path& within,
                                                 uint64_t& made) {
  // Up to the deepest folder that is there (links followed: it is checked once opened).
  fs::path existing = path;
  std::vector<std::string> missing;
  while (true) {
    std::error_code ec;
    fs::file_status st = fs::status(existing, ec);
    if (st.type() != fs::file_type::not_found) break;
    // A root or a path ending in a slash stops the climb; `open` then reports it.
    if (!existing.has_relative_path() || existing.filename().empty()) break;
    missing.push_back(base::path_text(existing.filename()));
    existing = existing.parent_path();
  }
  CheckedDir dir = KV_TRY(open(existing, within));
  // Example: for "a/b/c" with only "a" present, missing holds c, b; reversed, b is made first.
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    // Counted before the child is opened, so `made` stays right when opening fails.
    if (KV_TRY(dir.make_child(*name))) ++made;
    dir = KV_TRY(dir.child(*name));
  }
  return dir;
}

}  // namespace kavrin::platform
