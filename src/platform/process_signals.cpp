// The process-wide signal set-up: SIGTERM, SIGHUP and SIGINT kill every live child group
// before Kavrin ends, unless a flag installed by the chat takes the signal instead. Where stop
// actions are registered, the handler only wakes the stop thread, which runs them, kills the
// groups and ends the process with the signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "platform/child_supervision.h"
#include "platform/process.h"
#include "platform/stop_actions.h"

namespace kavrin::platform {

namespace {

std::atomic<std::atomic<bool>*> g_interrupt_flag{nullptr};
std::atomic<std::atomic<bool>*> g_termination_flag{nullptr};
// The stop thread's wake-up: the handler writes the signal's number here.
std::atomic<int> g_stop_wake{-1};
std::atomic<bool> g_stopping{false};

// The stop thread: waits for a signal, runs the stop actions, then ends as the handler would.
void stop_thread_main(int wake) {
  unsigned char sig = 0;
  while (::read(wake, &sig, 1) != 1)
    if (errno != EINTR) return;
  run_stop_actions();
  kill_all_child_groups();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void fatal_signal_handler(int sig) {
  if (sig == SIGINT) {
    if (auto* f = g_interrupt_flag.load()) {
      f->store(true);
      return;
    }
  }
  if (sig == SIGTERM || sig == SIGHUP) {
    auto* f = g_termination_flag.load();
    if (f && !f->exchange(true)) {
      // Whatever honours Ctrl+C (a turn, a shell line, a status line) stops as well.
      if (auto* i = g_interrupt_flag.load()) i->store(true);
      return;
    }
  }
  // The first stop runs the stop actions first, on their thread; a second one does not wait.
  int wake = g_stop_wake.load();
  if (wake >= 0 && stop_actions_registered() && !g_stopping.exchange(true)) {
    auto byte = static_cast<unsigned char>(sig);
    if (::write(wake, &byte, 1) == 1) return;
  }
  kill_all_child_groups();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_fatal_handler(std::initializer_list<int> signals, int flags) {
  struct sigaction sa {};
  sa.sa_handler = fatal_signal_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  for (int s : signals) ::sigaction(s, &sa, nullptr);
}

}  // namespace

void ensure_stop_watch() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::thread(stop_thread_main, fds[0]).detach();
    g_stop_wake.store(fds[1]);
  });
}

void set_interrupt_flag(std::atomic<bool>* flag) {
  g_interrupt_flag.store(flag);
}

void set_termination_flag(std::atomic<bool>* flag) {
  g_termination_flag.store(flag);
  // Without restarting, a blocking read returns EINTR and its caller sees the flag.
  install_fatal_handler({SIGTERM, SIGHUP}, flag ? 0 : SA_RESTART);
}

bool termination_requested() {
  auto* f = g_termination_flag.load();
  return f && f->load();
}

bool interrupt_requested() {
  auto* f = g_interrupt_flag.load();
  return f && f->load();
}

void init_process() {
  ignore_sigpipe();
  // Past a file-size limit a write fails with EFBIG, reported like a full disk, instead of
  // killing the process in the middle of a save.
  ::signal(SIGXFSZ, SIG_IGN);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  install_fatal_handler({SIGTERM, SIGHUP, SIGINT}, SA_RESTART);
  std::atexit([] { kill_all_child_groups(); });
}

}  // namespace kavrin::platform
