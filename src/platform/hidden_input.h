// A one-line answer typed on the terminal without echo, for tokens and keys.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

// Writes `prompt` to standard error and reads one line from standard input with echo off.
// Backspace and Ctrl+U edit the line; Ctrl+C cancels and Ctrl+D on an empty line ends the
// input (both are errors), and so does a stop (SIGTERM, SIGHUP) or a Ctrl+C that came as a
// signal. The terminal mode is restored before it returns. Fails when standard input is not a
// terminal.
base::Result<std::string> read_hidden_line(std::string_view prompt);
// The same with the typed characters shown (`echo`), for answers that are no secret.
base::Result<std::string> read_terminal_line(std::string_view prompt, bool echo);

}  // namespace kavrin::platform
