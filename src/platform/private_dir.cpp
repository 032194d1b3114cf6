#include "platform/private_dir.h"

#include <system_error>

#include "platform/private_dir_os.h"

namespace kavrin::platform {

base::Result<void> ensure_private_dir(const std::filesystem::path& dir,
                                      const PrivateDirOptions& options) {
  // A parent that cannot be made shows in the folder's own creation error.
  std::error_code ec;
  if (options.create_parents && dir.has_parent_path())
    std::filesystem::create_directories(dir.parent_path(), ec);
  return os_ensure_private_dir(dir, options.open);
}

bool is_own_dir(const std::filesystem::path& dir) {
  auto own = own_dir_exists(dir);
  return own.ok() && *own;
}

}  // namespace kavrin::platform
