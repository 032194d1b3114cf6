// The road from the process entry to the main body and back to an exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "cli/cli.h"

namespace kavrin::cli {

// The main body: the status the process ends with on success (0, or 1 where a handler
// reports a failed run after printing its result), or an error for the error report.
using MainBody = std::function<base::Result<int>(Cli)>;

// Parses `args` (without the program path), installs the logger and the process set-up,
// runs `body` on this thread and returns the exit status: 0/2 for the parser's own stops,
// the body's status, 1 after the error report, 101 for a failure that escaped the body.
int run_startup(const std::vector<std::string>& args, const MainBody& body);

// Logger settings: colour only when standard error is a terminal and NO_COLOR is unset or empty
// (platform::color_enabled); filter from KAVRIN_LOG when it parses, else "info" ("debug" with
// --verbose).
base::LoggerConfig startup_logger_config(bool verbose);

// Writes `text` to the stream in full; failures (a closed stream) are ignored.
void write_stdout(const std::string& text);
void write_stderr(const std::string& text);

}  // namespace kavrin::cli
