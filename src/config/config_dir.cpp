#include "config/config_dir.h"

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/env.h"

namespace kavrin::config {

std::filesystem::path config_dir() {
  if (auto v = platform::env_var_unicode("KAVRIN_CONFIG_DIR"); v && !base::is_blank(*v)) {
    return base::path_from_text(*v);
  }
  if (auto base = platform::user_config_base()) return *base / "kavrin";
  // Neither HOME nor the password database names a home: stay beside the current directory.
  return std::filesystem::path(".") / ".config" / "kavrin";
}

std::filesystem::path config_file_path() {
  return config_dir() / "config.toml";
}

std::filesystem::path log_file_path() {
  return config_dir() / "kavrin.log";
}

std::optional<std::filesystem::path> legacy_config_path() {
  return std::nullopt;
}

}  // namespace kavrin::config
