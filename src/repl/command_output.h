// The plain output of the chat's command handlers.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/terminal_text.h"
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

// The chat's colours (SGR), for `paint`.
namespace colour {
inline constexpr std::string_view kGrey = "\x1b[90m";
inline constexpr std::string_view kCyan = "\x1b[1;36m";
inline constexpr std::string_view kYellow = "\x1b[1;33m";
inline constexpr std::string_view kBlue = "\x1b[1;34m";
inline constexpr std::string_view kGreen = "\x1b[1;32m";
inline constexpr std::string_view kRed = "\x1b[1;31m";
inline constexpr std::string_view kDim = "\x1b[2m";
}  // namespace colour

// `text` in the colour `code` when the output is `styled`, else plain.
inline std::string paint(bool styled, std::string_view code, std::string_view text) {
  if (!styled) return std::string(text);
  return std::string(code) + std::string(text) + "\x1b[0m";
}

// Text from outside (the model, tools, files, hooks, session files) on its way to the screen.
inline std::string outside_text(std::string_view text) {
  return base::strip_terminal_controls(text);
}

}  // namespace kavrin::repl
