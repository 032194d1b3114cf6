// What every handler receives: the parsed command line and the values the start-up steps
// prepared from it.
#pragma once

#include <string>

#include "cli/cli.h"
#include "config/workspace_settings.h"

namespace kavrin::app {

struct Invocation {
  cli::Cli cli;
  std::string work_dir;
  config::WorkspaceSettings workspace;
  config::SettingOverrides overrides;  // the --setting values, for this process only
};

}  // namespace kavrin::app
