/*
 * Thin wrappers over the platform lookups: a variable that is not valid UTF-8 counts as unset, and
 * an unreadable current directory gives nullopt.
 */
#include "platform/env.h"

#include "base/utf8.h"

namespace kavrin::platform {

std::optional<std::string> env_var_unicode(std::string_view name) {
  auto v = env_var(name);
  if (!v || !base::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::optional<std::filesystem::path> current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return p;
}

std::filesystem::path executable_dir() {
  auto p = executable_path();
  // When the executable's path cannot be read, "." stands in as its directory.
  if (!p.ok()) return std::filesystem::path(".");
  return p->parent_path();
}

}  // namespace kavrin::platform
