// Writing to the standard streams. Standard output carries the product of a run (an answer, a
// result document, event lines, help): when a write to it fails (a full disk, a reader that
// went away, an I/O error) the failure is remembered for the rest of the process, no later
// write is tried, and start-up ends the process with status 1 however the rest went.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/terminal.h"

namespace kavrin::platform {

// Every writer of the standard streams goes through here: a console on Windows takes UTF-16
// (WriteConsoleW), a pipe or file the UTF-8 bytes as they are, with LF line ends.

// Writes `text` to standard output and sends it on. Fails, without writing, once standard
// output has failed before.
base::Result<void> write_stdout(std::string_view text);
// The same, but the system may hold the text in a buffer until flush_stdout (a streamed answer
// goes out in few writes).
base::Result<void> write_stdout_part(std::string_view text);
// Flushes standard output; a failure is remembered like a failed write.
base::Result<void> flush_stdout();
// Writes `text` to standard error and flushes it; errors are ignored (nowhere left to tell).
void write_stderr(std::string_view text);
// The same, for a writer that reports its failure ("failed to write to the terminal: ...").
base::Result<void> write_stderr_checked(std::string_view text);

// For the line editor, which draws its line and moves the cursor itself: written at once like
// write_stdout and held by the same failure latch, but left out of the open-line tracking.
void write_raw_stdout(std::string_view text);

// write_stdout (its failure ignored here, but remembered) or write_stderr, by `stream`, for
// prompts shown on either one.
void write_std_stream(StdStream stream, std::string_view text);

// Whether the text last written to standard output left a line open (it ended neither with a
// line feed nor with a carriage return and an erased line), so a line of its own needs a line
// feed first. Writers that bypass write_stdout report their text with note_stdout_written.
bool stdout_line_open();
void note_stdout_written(std::string_view text);

// Whether a write to standard output has failed in this process.
bool stdout_failed();
// The first failure's reason ("No space left on device"), nothing while none.
std::optional<std::string> stdout_failure();
// Records a failure found by a writer that does not go through write_stdout; errno values.
void note_stdout_failure(int err);

}  // namespace kavrin::platform
