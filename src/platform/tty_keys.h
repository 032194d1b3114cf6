// Single-key answers read from the controlling terminal, for yes/no questions.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

// Switches the controlling terminal to single keys (echo, line buffering and signal keys off),
// writes `prompt` to standard error, then reads bytes one at a time until `done` returns true
// for a byte; the terminal's mode is put back afterwards. Keys typed before are kept. An error when
// standard error is no terminal, the terminal cannot be opened or read, or it reaches its end.
base::Result<void> read_terminal_keys(std::string_view prompt,
                                      const std::function<bool(unsigned char)>& done);

}  // namespace kavrin::platform
