/*
 * Picks the handler for the parsed command line: a subcommand through a fixed table, otherwise
 * -p/--print, otherwise the default chat.
 */
#include "app/dispatch.h"

#include <string>

namespace kavrin::app {

const std::array<Route, kCommandCount>& command_routes() {
  // Built once, on the first call.
  static const std::array<Route, kCommandCount> routes = {{
      {"chat", handle_chat},
      {"sessions", handle_sessions},
      {"stats", handle_stats},
      {"run", handle_run},
      {"suite", handle_suite},
      {"agent", handle_agent},
      {"login", handle_login},
      {"logout", handle_logout},
      {"config", handle_config},
      {"doctor", handle_doctor},
      {"init", handle_init},
      {"mcp", handle_mcp},
      {"upgrade", handle_upgrade},
      {"completions", handle_completions},
  }};
  return routes;
}

Route print_route() {
  return {"-p/--print", handle_print_run};
}
Route default_chat_route() {
  return {"chat", handle_default_chat};
}

Route route_for(const Invocation& inv) {
  // A subcommand always wins over -p/--print.
  if (inv.cli.command) return command_routes()[inv.cli.command->index()];
  if (inv.cli.print) return print_route();
  return default_chat_route();
}

}  // namespace kavrin::app
