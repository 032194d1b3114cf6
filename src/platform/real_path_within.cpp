/*
 * Decides containment by comparing two resolved paths name by name, and turns a failed containment
 * into an OutsideRoot error.
 */
#include "base/path_text.h"
#include "platform/real_path.h"

namespace kavrin::platform {

bool resolved_path_lies_within(const std::filesystem::path& folder,
                               const std::filesystem::path& path) {
  auto p = path.begin();
  // Every name of folder must match path's name at the same place: "/a/b" lies within "/a", but
  // "/ab" does not, since "ab" differs from "a". An empty name, as a trailing separator gives, is
  // skipped.
  for (const std::filesystem::path& name : folder) {
    if (name.empty()) continue;
    if (p == path.end() || *p != name) return false;
    ++p;
  }
  return true;
}

base::Result<void> opened_lies_within(const std::optional<std::filesystem::path>& opened,
                                      const std::filesystem::path& within) {
  // A path of nullopt fails this test, so it counts as outside.
  if (opened && resolved_path_lies_within(within, *opened)) return base::ok();
  return base::Error(base::ErrorKind::OutsideRoot, "leads outside " + base::path_text(within));
}

}  // namespace kavrin::platform
