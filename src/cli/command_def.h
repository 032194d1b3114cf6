// The definition of kavrin's command line: 18 global options and 14 subcommands.
#pragma once

#include "cli/command_spec.h"

namespace kavrin::cli {

inline constexpr const char* kVersion = "0.5.5";

// The complete definition; the one place it is made.
CommandSpec build_cli_command();
// Adds the subcommands, then the global options, about texts and version.
CommandSpec declare_global_options(CommandSpec command);
CommandSpec declare_subcommands(CommandSpec command);

}  // namespace kavrin::cli
