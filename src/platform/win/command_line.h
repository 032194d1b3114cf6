// Internal to the Windows half: the command line and environment block CreateProcessW takes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kavrin::platform::win {

// argv joined with the quoting that CommandLineToArgvW and the C runtime undo. `cmd /C line`
// is the exception: cmd reads its own command line, so the line goes after "/C " as it is.
std::wstring build_command_line(const std::vector<std::string>& argv);

// What CreateProcessW is given to start `program` (the file that find_program found for argv[0]).
// A batch file (.bat, .cmd) runs through System32's cmd.exe, which reads the whole line as
// commands: each argument is quoted for cmd, and one that cmd would still read as more than text
// (a double quote, a percent sign, a line break) is refused.
struct LaunchLine {
  std::wstring application;
  std::wstring command_line;
};
base::Result<LaunchLine> launch_line(const std::filesystem::path& program,
                                     const std::vector<std::string>& argv);

// The inherited environment (or none), less the secret variables unless kept, with `env`
// applied in order; as a sorted, double-NUL-ended block of "NAME=value" entries.
std::wstring build_environment(
    bool clear_env, bool inherit_secrets,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env);

}  // namespace kavrin::platform::win
