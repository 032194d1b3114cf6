// Single-key answers read from the controlling terminal, for yes/no questions.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "platform/key_reader.h"
#include "platform/terminal.h"

namespace kavrin::platform {

// How a reading of keys ended: `done` took a key; the caller stopped wanting an answer; a stop
// came (SIGTERM, SIGHUP, the terminal's hang-up), which answers nothing.
enum class KeysRead { Done, Withdrawn, Stopped };

// Switches the controlling terminal to single keys (echo, line buffering and signal keys off),
// writes `prompt` to `shown_on` (standard error unless said) through the shared writer, then
// reads keys (the one key decoder's) until `done` returns true for one; the terminal's mode is
// put back afterwards. Only keys pressed after the prompt is written answer: what the terminal
// held before is read and dropped, and a paste (one under way included) is dropped whole. An
// error when that stream is no terminal, the terminal cannot be opened or read.
//
// With `still_wanted`, it is asked about every 200 ms while no key comes; once it says no, the
// reading stops (Withdrawn).
base::Result<KeysRead> read_terminal_keys(std::string_view prompt,
                                          const std::function<bool(const Key&)>& done,
                                          StdStream shown_on = StdStream::Err,
                                          const std::function<bool()>& still_wanted = {});

}  // namespace kavrin::platform
