#pragma once

namespace kavrin::cli {

// The process entry: parses argv, runs the command and returns the exit status.
int process_entry(int argc, char** argv);

}  // namespace kavrin::cli
