#include "platform/real_path.h"

#include <system_error>

namespace kavrin::platform {

std::optional<std::filesystem::path> real_path(const std::filesystem::path& existing) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::canonical(existing, ec);
  if (ec) return std::nullopt;
  return out;
}

}  // namespace kavrin::platform
