/*
 * Lists the filenames in a directory through std::filesystem's iterator; the first error stops the
 * walk and clears everything gathered.
 */
#include "platform/dir_list.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

std::vector<fs::path> list_dir(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> names;
  fs::directory_iterator it(dir, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename());
  if (ec) names.clear();
  return names;
}

}  // namespace kavrin::platform
