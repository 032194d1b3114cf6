// The system part of writing to the standard streams (std_output_os.cpp, a win/ twin): the
// bytes reach the stream, and a failure says the system's error code. The rule that a failed
// standard output stays failed is the portable part's (std_output.cpp).
#pragma once

#include <string_view>

#include "platform/terminal.h"

namespace kavrin::platform {

// Writes `text` to `stream`, and with `flush` sends it on at once; false with the system's
// error code in `err` (0 when the system named none).
bool os_write_std(StdStream stream, std::string_view text, bool flush, int& err);
// Sends on what an earlier write left buffered.
bool os_flush_std(StdStream stream, int& err);
// The error code for a write that failed without the system naming why.
int os_unnamed_write_error();

}  // namespace kavrin::platform
