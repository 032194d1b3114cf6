// Text the subcommands print: standard output for their results, standard error for progress
// lines. One place, so every handler flushes the same way.
#pragma once

#include <string_view>

namespace kavrin::app {

void print_out(std::string_view text);
void print_err(std::string_view text);

}  // namespace kavrin::app
