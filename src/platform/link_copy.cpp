#include "platform/link_copy.h"

#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/path_text.h"
#include "platform/fs.h"
#include "platform/fs_os.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

base::Result<LinkCopy> copy_link(const fs::path& link, const fs::path& target,
                                 const std::function<bool(const fs::path& made)>& before_replace) {
  std::error_code ec;
  const fs::path text = fs::read_symlink(link, ec);
  if (ec)
    return base::Error("cannot read the link " + base::path_text(link) + ": " +
                       error_code_text(ec));
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string stem = temp_sibling_stem(target);
  fs::path made;
  for (int attempt = 0; attempt < 16 && made.empty(); ++attempt) {
    fs::path name =
        target.parent_path() / base::path_from_text(temp_sibling_name(stem, ::getpid(), rng()));
    if (::symlink(text.c_str(), name.c_str()) == 0) {
      made = name;
    } else if (errno != EEXIST) {
      return base::Error("cannot make a link beside " + base::path_text(target) + ": " +
                         os_error_text(errno));
    }
  }
  if (made.empty()) return base::Error("cannot make a link beside " + base::path_text(target));
  if (!before_replace(made)) {
    ::unlink(made.c_str());
    return LinkCopy::refused;
  }
  if (::rename(made.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(made.c_str());
    return base::Error("cannot put the link at " + base::path_text(target) + ": " +
                       os_error_text(err));
  }
  return LinkCopy::made;
}

}  // namespace kavrin::platform
