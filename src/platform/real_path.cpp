/*
 * Resolves paths on Linux. An existing path goes through std::filesystem::canonical, and an open
 * descriptor through the link the kernel keeps for it under /proc/self/fd.
 */
#include "platform/real_path.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "base/path_text.h"

namespace kavrin::platform {

std::optional<std::filesystem::path> real_path(const std::filesystem::path& existing) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::canonical(existing, ec);
  if (ec) return std::nullopt;
  return out;
}

std::optional<std::filesystem::path> real_path_of_open_file(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // A result that fills the whole buffer may be cut short. A target that does not start with '/'
  // is not a path, as for a pipe or a socket.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size() || buf[0] != '/') return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return base::path_from_text(buf);
}

}  // namespace kavrin::platform
