// The plain output of the chat's command handlers.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/terminal_text.h"
#include "platform/std_output.h"
#include "render/term_style.h"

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

namespace sgr = render::sgr;

using render::paint;

// Text from outside (the model, tools, files, hooks, session files) on its way to the screen.
inline std::string outside_text(std::string_view text) {
  return base::strip_terminal_controls(text);
}

}  // namespace kavrin::repl
