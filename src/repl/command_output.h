// The plain output of the chat's command handlers.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/std_output.h"

namespace kavrin::repl {

// A failed write is remembered for the process (the chat then ends at its next prompt).
inline void print_out(std::string_view text) {
  (void)platform::write_stdout(text);
}

// `value` with `places` decimals.
inline std::string fixed_places(double value, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);
  return buf;
}

}  // namespace kavrin::repl
