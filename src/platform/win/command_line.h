// Internal to the Windows half: the command line and environment block CreateProcessW takes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::platform::win {

// argv joined with the quoting that CommandLineToArgvW and the C runtime undo. `cmd /C line`
// is the exception: cmd reads its own command line, so the line goes after "/C " as it is.
std::wstring build_command_line(const std::vector<std::string>& argv);

// The inherited environment (or none), less the secret variables unless kept, with `env`
// applied in order; as a sorted, double-NUL-ended block of "NAME=value" entries.
std::wstring build_environment(
    bool clear_env, bool inherit_secrets,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env);

}  // namespace kavrin::platform::win
