#include "platform/env_knobs.h"

#include <cstdint>

#include "base/path_text.h"
#include "base/text.h"
#include "platform/env.h"

namespace kavrin::platform {

namespace {

// Digits only, no sign or blank, within `max`.
std::optional<uint64_t> env_whole_number(std::string_view name, uint64_t max) {
  auto text = env_var(name);
  if (!text) return std::nullopt;
  auto v = base::parse_u64(*text);
  // Zero is refused like a malformed number, so "0" gives nullopt just as an unset variable does;
  // the millisecond ceiling of 86400000 is one day.
  if (!v || *v == 0 || *v > max) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::chrono::milliseconds> env_millis(std::string_view name) {
  auto v = env_whole_number(name, 86'400'000);
  if (!v) return std::nullopt;
  return std::chrono::milliseconds(static_cast<int64_t>(*v));
}

std::optional<unsigned short> env_port(std::string_view name) {
  auto v = env_whole_number(name, 65535);
  if (!v) return std::nullopt;
  return static_cast<unsigned short>(*v);
}

base::Result<std::optional<std::filesystem::path>> env_module_dir() {
  auto text = env_var(kModuleDir);
  // An empty value is taken as unset, not as an error.
  if (!text || text->empty()) return std::optional<std::filesystem::path>();
  std::filesystem::path dir = base::path_from_text(*text);
  if (!dir.is_absolute())
    return base::Error(std::string(kModuleDir) + " is not an absolute path: " + *text);
  return std::optional<std::filesystem::path>(std::move(dir));
}

}  // namespace kavrin::platform
