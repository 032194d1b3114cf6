// What every handler receives: the parsed command line and the values the start-up steps
// prepared from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace kavrin::app {

// The session-only values of --setting that handlers read.
struct SessionOverrides {
  std::optional<std::string> permission_mode;
  std::vector<std::string> disallowed_tools;
  std::vector<std::string> append_system_prompt;
  std::optional<std::string> statusline;
  std::optional<std::string> model;
};

struct Invocation {
  cli::Cli cli;
  std::string work_dir;
  SessionOverrides overrides;
};

}  // namespace kavrin::app
