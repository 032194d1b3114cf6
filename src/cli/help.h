// Help and usage texts rendered from the command definition.
#pragma once

#include <string>
#include <vector>

#include "cli/command_spec.h"

namespace kavrin::cli {

// `path` runs from the root command to the command whose help is shown.
std::string render_help(const std::vector<const CommandSpec*>& path, bool long_form);
std::string render_usage_line(const std::vector<const CommandSpec*>& path);
// "--name <VALUE>", "-p, --print [<PROMPT>]" as the help's left column shows it.
std::string arg_signature(const ArgSpec& arg);
// "'--max-turns <N>'" as usage errors name an argument.
std::string arg_for_message(const ArgSpec& arg);

}  // namespace kavrin::cli
