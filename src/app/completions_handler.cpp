/*
 * Runs `completions` by passing the chosen shell to cli::cmd_completions; an error ends the
 * command, and success gives 0.
 */
#include "app/dispatch.h"
#include "cli/completions.h"

namespace kavrin::app {

base::Result<int> handle_completions(Invocation& inv) {
  const auto& c = std::get<cli::CompletionsCommand>(*inv.cli.command);
  KV_TRY_VOID(cli::cmd_completions(c.shell));
  return 0;
}

}  // namespace kavrin::app
