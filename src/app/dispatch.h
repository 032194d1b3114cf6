// The dispatch table: one handler per subcommand, in the subcommands' declaration order,
// plus the two roads without a subcommand. A later feature plugs in by replacing the one
// function its row names.
#pragma once

#include <array>
#include <variant>

#include "app/invocation.h"
#include "base/error.h"

namespace kavrin::app {

using Handler = base::Result<int> (*)(Invocation&);

struct Route {
  const char* name;
  Handler handler;
};

inline constexpr size_t kCommandCount = std::variant_size_v<cli::Commands>;

// Indexed by the alternative of cli::Commands.
const std::array<Route, kCommandCount>& command_routes();
// No subcommand: the one-shot run when -p/--print is given, else interactive chat.
Route print_route();
Route default_chat_route();

// The route the invocation goes to.
Route route_for(const Invocation& inv);

// Handlers, one per row.
base::Result<int> handle_chat(Invocation& inv);
base::Result<int> handle_sessions(Invocation& inv);
base::Result<int> handle_stats(Invocation& inv);
base::Result<int> handle_run(Invocation& inv);
base::Result<int> handle_suite(Invocation& inv);
base::Result<int> handle_agent(Invocation& inv);
base::Result<int> handle_login(Invocation& inv);
base::Result<int> handle_logout(Invocation& inv);
base::Result<int> handle_config(Invocation& inv);
base::Result<int> handle_doctor(Invocation& inv);
base::Result<int> handle_init(Invocation& inv);
base::Result<int> handle_mcp(Invocation& inv);
base::Result<int> handle_upgrade(Invocation& inv);
base::Result<int> handle_completions(Invocation& inv);
base::Result<int> handle_print_run(Invocation& inv);
base::Result<int> handle_default_chat(Invocation& inv);

}  // namespace kavrin::app
