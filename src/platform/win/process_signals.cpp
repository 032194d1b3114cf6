// The process-wide console set-up: Ctrl+C, Ctrl+Break and the console's close, log-off and
// shut-down run the stop actions and end every child job before Kavrin ends, unless a flag
// installed by the chat takes the event instead.
#include <atomic>
#include <cstdlib>

#include "platform/process.h"
#include "platform/stop_actions.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

std::atomic<std::atomic<bool>*> g_win_interrupt{nullptr};
std::atomic<std::atomic<bool>*> g_win_termination{nullptr};

BOOL WINAPI console_ctrl_handler(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    if (auto* f = g_win_interrupt.load()) {
      f->store(true);
      return TRUE;
    }
  }
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    auto* f = g_win_termination.load();
    if (f && !f->exchange(true)) {
      if (auto* i = g_win_interrupt.load()) i->store(true);
      // The process ends as soon as this handler returns: it waits here while the main thread
      // ends the chat in order (the system's own time limit still applies).
      ::Sleep(INFINITE);
    }
  }
  // The handler runs on a thread of its own: the orderly ends come first.
  run_stop_actions();
  kill_all_child_groups();
  return FALSE;  // the default handler ends the process
}

}  // namespace

void init_process() {
  ::SetConsoleCtrlHandler(console_ctrl_handler, TRUE);
  std::atexit([] { kill_all_child_groups(); });
}

void ensure_stop_watch() {}

void set_interrupt_flag(std::atomic<bool>* flag) {
  g_win_interrupt.store(flag);
}

void set_termination_flag(std::atomic<bool>* flag) {
  g_win_termination.store(flag);
}

bool termination_requested() {
  auto* f = g_win_termination.load();
  return f && f->load();
}

bool interrupt_requested() {
  auto* f = g_win_interrupt.load();
  return f && f->load();
}

}  // namespace kavrin::platform
