// An interactive child at Kavrin's terminal: it leads its own group (so Kavrin's group kills
// still reach it) and holds the terminal's foreground while it runs; Kavrin takes the
// terminal back when it ends.
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"

namespace kavrin::platform {

namespace {

void take_terminal_back() {
  if (!::isatty(0)) return;
  pid_t own = ::getpgrp();
  if (::tcgetpgrp(0) == own) return;
  // A background group that sets the foreground gets SIGTTOU unless the thread blocks it.
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
  (void)::tcsetpgrp(0, own);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

base::Result<ExitStatus> run_at_terminal(ProcessSpec spec) {
  spec.at_terminal = true;
  spec.stdin_pipe = false;
  auto child = ChildProcess::spawn(spec, nullptr, nullptr);
  if (!child.ok()) {
    take_terminal_back();
    return child.error();
  }
  ExitStatus status = (*child)->wait();
  take_terminal_back();
  return status;
}

}  // namespace kavrin::platform
