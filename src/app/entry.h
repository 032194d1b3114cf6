#pragma once

namespace kavrin::app {

// The process entry: parses argv, runs the command and returns the exit status.
int process_entry(int argc, char** argv);

}  // namespace kavrin::app
