// Single-key answers read from the controlling terminal, for yes/no questions.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "platform/key_reader.h"
#include "platform/terminal.h"

namespace kavrin::platform {

// Switches the controlling terminal to single keys (echo, line buffering and signal keys off),
// writes `prompt` to `shown_on` (standard error unless said) through the shared writer, then
// reads keys (the one key decoder's) until `done` returns true for one; the terminal's mode is
// put back afterwards. Keys typed before the prompt is written are dropped: only keys pressed
// after it answer. An error when that stream is no terminal, the terminal cannot be opened or
// read, or it reaches its end.
//
// With `still_wanted`, it is asked about every 200 ms while no key comes; once it says no, the
// reading stops and the result is false (true: `done` ended it).
base::Result<bool> read_terminal_keys(std::string_view prompt,
                                      const std::function<bool(const Key&)>& done,
                                      StdStream shown_on = StdStream::Err,
                                      const std::function<bool()>& still_wanted = {});

}  // namespace kavrin::platform
