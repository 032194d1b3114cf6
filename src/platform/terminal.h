// Terminal facts of the standard streams.
#pragma once

namespace kavrin::platform {

enum class StdStream { In, Out, Err };

bool is_terminal(StdStream s);
// Styling allowed: the stream is a terminal and NO_COLOR is unset or empty.
bool color_enabled(StdStream s);
// Columns of the terminal behind stdout (else stderr, else stdin); without one, COLUMNS when it
// is a plain number, else 80.
int terminal_columns();
// The same rule for one stream alone (the line editor draws on standard output).
int stream_columns(StdStream s);

}  // namespace kavrin::platform
