// What every handler receives: the parsed command line and the values the start-up steps
// prepared from it.
#pragma once

#include <memory>
#include <string>

#include "base/held_warnings.h"
#include "cli/cli.h"
#include "config/workspace_settings.h"
#include "gate/trust_check.h"

namespace kavrin::app {

struct Invocation {
  cli::Cli cli;
  std::string work_dir;
  // The work dir's settings as they apply: without a loosening mode or a status-line command
  // that the work dir is not trusted for.
  config::WorkspaceSettings workspace;
  // The trust decision taken at start-up (the REPL shows the status-line command only when
  // trust.trusted; workspace.statusline is already empty otherwise).
  gate::WorkspaceTrust trust;
  config::SettingOverrides overrides;  // the --setting values, for this process only
  // The chat's road at a terminal: where the log keeps warnings for the chat's own lines from
  // the start on; none: the log writes them itself.
  std::shared_ptr<base::HeldWarnings> chat_warnings;
};

}  // namespace kavrin::app
