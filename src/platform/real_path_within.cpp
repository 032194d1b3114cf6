#include "platform/real_path.h"

namespace kavrin::platform {

bool resolved_path_lies_within(const std::filesystem::path& folder,
                               const std::filesystem::path& path) {
  auto p = path.begin();
  for (const std::filesystem::path& name : folder) {
    if (name.empty()) continue;
    if (p == path.end() || *p != name) return false;
    ++p;
  }
  return true;
}

}  // namespace kavrin::platform
