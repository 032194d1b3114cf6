#include "config/config_dir.h"

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/known_folders.h"

namespace kavrin::config {

// On Windows: KAVRIN_CONFIG_DIR, else the roaming application-data folder joined with
// tarnwhistle\kavrin\config, else APPDATA (or ".") joined with .config\kavrin.
std::filesystem::path config_dir() {
  if (auto v = platform::env_var_unicode("KAVRIN_CONFIG_DIR"); v && !base::is_blank(*v))
    return base::path_from_text(*v);
  if (auto roaming = platform::roaming_app_data_dir())
    return *roaming / "tarnwhistle" / "kavrin" / "config";
  std::string app_data = platform::env_var_unicode("APPDATA").value_or(".");
  return base::path_from_text(app_data) / ".config" / "kavrin";
}

std::filesystem::path config_file_path() {
  return config_dir() / "config.toml";
}

std::filesystem::path log_file_path() {
  return config_dir() / "kavrin.log";
}

// Two levels above the file, beside the config folder: where older versions kept it.
std::optional<std::filesystem::path> legacy_config_path() {
  std::filesystem::path file = config_file_path();
  std::filesystem::path dir = file.parent_path();
  if (dir.empty() || dir == file || !dir.has_relative_path()) return file;
  std::filesystem::path up = dir.parent_path();
  if (up.empty() || up == dir) return file;
  return up / "config.toml";
}

}  // namespace kavrin::config
