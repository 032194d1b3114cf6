/*
 * Copies a link by reading its text through the source folder's handle, making a new link with the
 * same text under a random temporary name beside the target, letting the caller inspect it, and
 * only then renaming it over the target. Until that rename the target is untouched, and each
 * failure or refusal after the temporary link exists removes it again.
 */
#include "platform/link_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/path_text.h"
#include "platform/fs.h"
#include "platform/fs_os.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

base::Result<LinkCopy> copy_link(const CheckedDir& from, std::string_view name,
                                 const CheckedDir& to, std::string_view target,
                                 const std::function<bool(const fs::path& made)>& before_replace) {
  const int from_fd = static_cast<int>(from.native_handle());
  const int to_fd = static_cast<int>(to.native_handle());
  const std::string link_name(name), target_name(target);
  const fs::path link = from.path() / base::path_from_text(link_name);
  const fs::path target_path = to.path() / base::path_from_text(target_name);
  std::string text(4096, '\0');
  // readlinkat writes no terminating NUL, and a result that fills the whole 4096-byte buffer may
  // be cut short, so it counts as too long.
  ssize_t n = ::readlinkat(from_fd, link_name.c_str(), text.data(), text.size());
  if (n < 0 || static_cast<size_t>(n) >= text.size())
    return base::Error("cannot read the link " + base::path_text(link) + ": " +
                       os_error_text(n < 0 ? errno : ENAMETOOLONG));
  text.resize(static_cast<size_t>(n));
  // One generator per thread, seeded once, so each attempt draws a fresh name.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string stem = temp_sibling_stem(target_path);
  std::string made;
  // Up to 16 names are tried: EEXIST means the name is taken and another is drawn; any other error
  // ends at once.
  for (int attempt = 0; attempt < 16 && made.empty(); ++attempt) {
    std::string candidate = temp_sibling_name(stem, ::getpid(), rng());
    if (::symlinkat(text.c_str(), to_fd, candidate.c_str()) == 0) {
      made = std::move(candidate);
    } else if (errno != EEXIST) {
      return base::Error("cannot make a link beside " + base::path_text(target_path) + ": " +
                         os_error_text(errno));
    }
  }
  // All 16 names clashed, so there is no errno worth reporting.
  if (made.empty()) return base::Error("cannot make a link beside " + base::path_text(target_path));
  // Asked where the new link really stands: the open folder, whatever its path names by now.
  const fs::path made_at = to.real().value_or(to.path()) / base::path_from_text(made);
  if (!before_replace(made_at)) {
    ::unlinkat(to_fd, made.c_str(), 0);
    return LinkCopy::refused;
  }
  // errno is kept before unlinkat, whose own failure could overwrite it.
  if (::renameat(to_fd, made.c_str(), to_fd, target_name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(to_fd, made.c_str(), 0);
    return base::Error("cannot put the link at " + base::path_text(target_path) + ": " +
                       os_error_text(err));
  }
  return LinkCopy::made;
}

}  // namespace kavrin::platform
