// An interactive child at Kavrin's terminal: it leads its own group (so Kavrin's group kills
// still reach it) and holds the terminal's foreground while it runs; Kavrin takes the
// terminal back when it ends.
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"

namespace kavrin::platform {

namespace {

// Hands the terminal's foreground back to the group that held it before the child ran.
void give_terminal_back(pid_t holder) {
  if (holder <= 0 || !::isatty(0) || ::tcgetpgrp(0) == holder) return;
  // A background group that sets the foreground gets SIGTTOU unless the thread blocks it.
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
  (void)::tcsetpgrp(0, holder);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

base::Result<ExitStatus> run_at_terminal(ProcessSpec spec) {
  spec.at_terminal = true;
  spec.stdin_pipe = false;
  pid_t holder = ::isatty(0) ? ::tcgetpgrp(0) : -1;
  auto child = ChildProcess::spawn(spec, nullptr, nullptr);
  if (!child.ok()) {
    give_terminal_back(holder);
    return child.error();
  }
  ExitStatus status = (*child)->wait();
  give_terminal_back(holder);
  return status;
}

}  // namespace kavrin::platform
