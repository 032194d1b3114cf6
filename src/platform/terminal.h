// Terminal facts of the standard streams.
#pragma once

namespace kavrin::platform {

enum class StdStream { In, Out, Err };

bool is_terminal(StdStream s);
// NO_COLOR is set to a non-empty value (one that is not valid Unicode counts as unset).
bool no_color_requested();
// Styling allowed: NO_COLOR asks for none, and the stream is a terminal that reads escape
// sequences (on Windows, a console whose escape processing this turns on).
bool color_enabled(StdStream s);
// Columns of the terminal behind stdout (else stderr, else stdin); without one, COLUMNS when it
// is a plain number, else 80.
int terminal_columns();
// The same rule for one stream alone (the line editor draws on standard output).
int stream_columns(StdStream s);

}  // namespace kavrin::platform
