// The command interpreter for command lines typed by the user or written by the model (run
// commands, hooks, "!" lines, the status line): the line is one argument, never re-quoted.
#pragma once

#include <string>
#include <vector>

namespace kavrin::platform {

// {"/bin/bash", "-c", line} on Linux; {"cmd", "/C", line} on Windows.
std::vector<std::string> shell_argv(std::string line);

}  // namespace kavrin::platform
