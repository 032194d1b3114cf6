// The Windows console needs no terminal device of its own: its single-key mode is
// win::ConsoleKeys on the console input handle.
