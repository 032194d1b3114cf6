// The plain output of the chat's command handlers.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kavrin::repl {

inline void print_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// `value` with `places` decimals.
inline std::string fixed_places(double value, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);
  return buf;
}

}  // namespace kavrin::repl
