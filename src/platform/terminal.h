// Terminal facts of the standard streams.
#pragma once

namespace kavrin::platform {

enum class StdStream { In, Out, Err };

bool is_terminal(StdStream s);
// Styling allowed: the stream is a terminal and NO_COLOR is unset or empty.
bool color_enabled(StdStream s);
// Columns of the terminal behind stdout (or stderr), 80 when unknown.
int terminal_columns();

}  // namespace kavrin::platform
