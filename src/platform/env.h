// Environment variables and user directories.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

// The raw value; nullopt when unset.
std::optional<std::string> env_var(std::string_view name);
// The value when set and valid UTF-8; nullopt otherwise.
std::optional<std::string> env_var_unicode(std::string_view name);

// HOME, else the password database; nullopt when neither names one.
std::optional<std::filesystem::path> home_dir();
// The per-user configuration base: $XDG_CONFIG_HOME when set, non-empty and absolute,
// else $HOME/.config.
std::optional<std::filesystem::path> user_config_base();

// Machine facts for prompts: OS family ("linux") and architecture ("x86_64").
std::string os_name();
std::string machine_arch();
std::string host_name();

// Current directory; nullopt when it cannot be read (deleted, no permission).
std::optional<std::filesystem::path> current_dir();
// Directory of the running executable.
std::filesystem::path executable_dir();
// Path of the running executable, links resolved.
base::Result<std::filesystem::path> executable_path();

// Searches PATH for an executable program; a name with "/" is checked as it is. Relative PATH
// entries are skipped: they would be read against the work dir. Commands run through the shell
// keep the shell's own search.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace kavrin::platform
