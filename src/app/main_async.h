// The main body: prepares the session-wide state from the command line, the workspace settings
// and the configuration, then hands control to exactly one handler.
#pragma once

#include "base/error.h"
#include "cli/cli.h"

namespace kavrin::app {

// The exit status on success (0 unless a handler reports a failed run), or the error that the
// start-up code reports with status 1.
base::Result<int> main_async(cli::Cli cli);

}  // namespace kavrin::app
