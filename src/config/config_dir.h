// Where the per-user configuration lives.
#pragma once

#include <filesystem>
#include <optional>

namespace kavrin::config {

// KAVRIN_CONFIG_DIR when set to valid Unicode that is not blank (its value untrimmed), else
// $XDG_CONFIG_HOME/kavrin when that is set, non-empty and absolute, else $HOME/.config/kavrin.
// Names the directory only: it neither checks nor creates it.
std::filesystem::path config_dir();

// config_dir() / "config.toml".
std::filesystem::path config_file_path();

// config_dir() / "kavrin.log": where the chat's log records go while it owns the terminal.
std::filesystem::path log_file_path();

// The older location that a first start migrates from. There is none on Linux: the path one
// level above the directory would be ~/.config/config.toml, another program's file.
std::optional<std::filesystem::path> legacy_config_path();

}  // namespace kavrin::config
