// Runs the command of a REPL "!" line through bash and hands back its status and output.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace kavrin::tools {

struct ShellLineOutput {
  // The exit code, or 128 + the signal number when a signal ended the shell.
  int status = 0;
  bool cancelled = false;  // the cancel flag ended the run (the process group was killed)
  std::string out;         // standard output, bytes as written
  std::string err;         // standard error, bytes as written
};

// `/bin/bash -c LINE` in `dir`, stdin from /dev/null, the child in its own process group.
// A command that runs and fails is no error; an error means bash could not be started (for
// example `dir` does not exist), with the system's text. When `cancel` becomes true the whole
// group is killed and the output read so far is returned. Blocks until the shell ends.
base::Result<ShellLineOutput> run_shell_line(const std::string& line,
                                             const std::filesystem::path& dir,
                                             const std::atomic<bool>* cancel = nullptr);

}  // namespace kavrin::tools
