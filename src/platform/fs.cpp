#include "platform/fs.h"

#include "platform/fs_os.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

base::Result<void> write_file_atomic(const fs::path& path_in, std::string_view data,
                                     const AtomicWriteOptions& opts) {
  fs::path path = path_in;
  // Follow a symlink to its final target so the link itself stays.
  for (int hops = 0; opts.follow_link && hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) break;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  return write_file_atomic_at(path, dir, data, opts);
}

}  // namespace kavrin::platform
