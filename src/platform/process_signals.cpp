// The process-wide signal set-up: SIGTERM, SIGHUP and SIGINT kill every live child group
// before Kavrin ends, unless a flag installed by the chat takes the signal instead. Where stop
// actions are registered, the handler raises the run's stop flag and wakes the stop thread,
// which runs them, kills the groups and ends the process with the signal. Once a stop is
// under way a repeated SIGTERM or SIGHUP (a hang-up brings two) changes nothing; a second
// SIGINT ends the process at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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
// The flag of the run that a stop tells to start nothing new (a one-shot run's interrupt).
std::atomic<std::atomic<bool>*> g_run_stop_flag{nullptr};
// The stop thread's wake-up: the handler writes the signal's number here, with kBoundOnly when
// the chat ends by itself and the thread only keeps the bound.
std::atomic<int> g_stop_wake{-1};
constexpr unsigned char kBoundOnly = 0x80;
// The signal of the stop under way (0: none): the first SIGTERM/SIGHUP the chat took, or the
// first signal that woke the stop thread.
std::atomic<int> g_stop_signal{0};
// The stop thread acts: it ends the process.
std::atomic<bool> g_stopping{false};

// How long the chat may take to end in order after SIGTERM or SIGHUP (the turn stopped, the
// save, the Stop and SessionEnd hooks) before the stop thread ends it.
constexpr std::chrono::milliseconds kChatStopBound{30'000};

// False when the wait ran out (timeout_ms >= 0) or the pipe failed.
bool read_wake(int wake, unsigned char& msg, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int left = -1;
    if (timeout_ms >= 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
      if (ms <= 0) return false;
      left = static_cast<int>(ms);
    }
    pollfd p{wake, POLLIN, 0};
    int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(wake, &msg, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// The stop thread: waits for a stop, runs the stop actions, then ends as the handler would.
// For the chat's own orderly end it only keeps the bound: past it, the stop goes on here.
void stop_thread_main(int wake) {
  unsigned char msg = 0;
  if (!read_wake(wake, msg, -1)) return;
  if (msg & kBoundOnly) {
    int bound_sig = msg & ~kBoundOnly;
    if (!read_wake(wake, msg, static_cast<int>(kChatStopBound.count()))) {
      msg = static_cast<unsigned char>(bound_sig);
      g_stopping.store(true);
    }
    msg &= static_cast<unsigned char>(~kBoundOnly);
  }
  run_stop_actions();
  kill_all_child_groups();
  ::signal(msg, SIG_DFL);
  ::raise(msg);
}

void wake_stop_thread(int wake, unsigned char msg) {
  if (wake >= 0) (void)!::write(wake, &msg, 1);
}

void fatal_signal_handler(int sig) {
  if (sig == SIGINT) {
    if (auto* f = g_interrupt_flag.load()) {
      f->store(true);
      return;
    }
  }
  if (sig == SIGTERM || sig == SIGHUP) {
    // A stop under way is not cut short by a repeated hang-up or termination: the shell and
    // the kernel each send SIGHUP when a terminal closes, and the two can be handled at once on
    // two threads, so only the one that claims the stop acts.
    int none = 0;
    if (!g_stop_signal.compare_exchange_strong(none, sig)) return;
    if (auto* f = g_termination_flag.load()) {
      f->store(true);
      // Whatever honours Ctrl+C (a turn, a shell line, a status line) stops as well.
      if (auto* i = g_interrupt_flag.load()) i->store(true);
      wake_stop_thread(g_stop_wake.load(), static_cast<unsigned char>(sig) | kBoundOnly);
      return;
    }
  }
  // The first stop runs the stop actions first, on their thread, while the run starts nothing
  // new; a second Ctrl+C does not wait.
  int wake = g_stop_wake.load();
  if (wake >= 0 && stop_actions_registered() && !g_stopping.exchange(true)) {
    g_stop_signal.store(sig);
    if (auto* r = g_run_stop_flag.load()) r->store(true);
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

StopFlag::StopFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {
  g_run_stop_flag.store(flag_.get());
  // A stop that began before this run lent its flag still stops it.
  if (g_stopping.load()) flag_->store(true);
}

StopFlag::~StopFlag() {
  g_run_stop_flag.store(nullptr);
}

void await_stop_under_way() {
  if (!g_stopping.load()) return;
  // The stop thread ends the process by the signal once its bounded actions are done.
  while (true) ::pause();
}

std::atomic<bool>* set_interrupt_flag(std::atomic<bool>* flag) {
  return g_interrupt_flag.exchange(flag);
}

void set_termination_flag(std::atomic<bool>* flag) {
  // The thread that keeps the bound of the chat's orderly end is ready before a signal comes.
  if (flag) ensure_stop_watch();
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

bool take_interrupt_request() {
  auto* f = g_interrupt_flag.load();
  if (!f || !f->load()) return false;
  lower_interrupt(*f);
  return true;
}

bool take_terminal_hang_up(StdStream stream) {
  int fd = stream == StdStream::In    ? STDIN_FILENO
           : stream == StdStream::Out ? STDOUT_FILENO
                                      : STDERR_FILENO;
  // A pipe at its end polls as hung up too: only a terminal (a character device) counts.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  pollfd p{fd, 0, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLHUP)) return false;
  fatal_signal_handler(SIGHUP);
  return true;
}

StopCause stop_cause() {
  switch (g_stop_signal.load()) {
    case SIGINT:
      return StopCause::Interrupt;
    case SIGTERM:
      return StopCause::Termination;
    case SIGHUP:
      return StopCause::HangUp;
    default:
      return StopCause::None;
  }
}

std::string stop_cause_name(StopCause cause) {
  switch (cause) {
    case StopCause::Interrupt:
      return "Ctrl+C";
    case StopCause::Termination:
      return "SIGTERM";
    case StopCause::HangUp:
      return "SIGHUP";
    case StopCause::None:
      break;
  }
  return "Ctrl+C";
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
