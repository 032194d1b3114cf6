// An interactive child at Kavrin's console: it shares the console (no pipes, no hidden window)
// and runs in a job of its own like every other child.
#include "platform/process.h"

namespace kavrin::platform {

base::Result<ExitStatus> run_at_terminal(ProcessSpec spec) {
  spec.at_terminal = true;
  spec.stdin_pipe = false;
  auto child = ChildProcess::spawn(spec, nullptr, nullptr);
  if (!child.ok()) return child.error();
  return (*child)->wait();
}

}  // namespace kavrin::platform
