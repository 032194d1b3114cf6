// The process-wide console set-up: Ctrl+C, Ctrl+Break and the console's close, log-off and
// shut-down run the stop actions and end every child job before Kavrin ends, unless a flag
// installed by the chat takes the event instead. A stop raises the run's stop flag first, so
// nothing new starts while the actions run. Once a stop is under way a repeated close, log-off
// or shut-down changes nothing (the system's own time limit still ends the process); a second
// Ctrl+C ends it at once.
#include <atomic>
#include <cstdlib>

#include "platform/process.h"
#include "platform/stop_actions.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

std::atomic<std::atomic<bool>*> g_win_interrupt{nullptr};
std::atomic<std::atomic<bool>*> g_win_termination{nullptr};
std::atomic<std::atomic<bool>*> g_win_run_stop{nullptr};
std::atomic<StopCause> g_win_stop_cause{StopCause::None};
std::atomic<bool> g_win_stopping{false};

StopCause cause_of(DWORD type) {
  if (type == CTRL_CLOSE_EVENT) return StopCause::HangUp;
  if (type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) return StopCause::Termination;
  return StopCause::Interrupt;
}

BOOL WINAPI console_ctrl_handler(DWORD type) {
  bool ending =
      type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  if (!ending) {
    if (auto* f = g_win_interrupt.load()) {
      f->store(true);
      return TRUE;
    }
  }
  // The process ends as soon as a handler returns: a stop under way is waited for here (the
  // system's own time limit still applies). Each event has a thread of its own, so only the
  // one that claims the stop acts.
  StopCause none = StopCause::None;
  if (ending && !g_win_stop_cause.compare_exchange_strong(none, cause_of(type))) ::Sleep(INFINITE);
  if (ending) {
    if (auto* f = g_win_termination.load()) {
      f->store(true);
      if (auto* i = g_win_interrupt.load()) i->store(true);
      // The main thread ends the chat in order meanwhile.
      ::Sleep(INFINITE);
    }
  }
  // The handler runs on a thread of its own: the orderly ends come first, while the run starts
  // nothing new. A second Ctrl+C does not wait for them.
  if (!g_win_stopping.exchange(true)) {
    g_win_stop_cause.store(cause_of(type));
    if (auto* r = g_win_run_stop.load()) r->store(true);
    run_stop_actions();
  }
  kill_all_child_groups();
  return FALSE;  // the default handler ends the process
}

}  // namespace

void init_process() {
  ::SetConsoleCtrlHandler(console_ctrl_handler, TRUE);
  std::atexit([] { kill_all_child_groups(); });
}

void ensure_stop_watch() {}

StopFlag::StopFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {
  g_win_run_stop.store(flag_.get());
  if (g_win_stopping.load()) flag_->store(true);
}

StopFlag::~StopFlag() {
  g_win_run_stop.store(nullptr);
}

void await_stop_under_way() {
  // The handler's thread ends the process once the actions are done.
  if (g_win_stopping.load()) ::Sleep(INFINITE);
}

std::atomic<bool>* set_interrupt_flag(std::atomic<bool>* flag) {
  return g_win_interrupt.exchange(flag);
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

bool take_interrupt_request() {
  auto* f = g_win_interrupt.load();
  if (!f || !f->load()) return false;
  lower_interrupt(*f);
  return true;
}

bool take_terminal_hang_up(StdStream) {
  return false;
}

StopCause stop_cause() {
  return g_win_stop_cause.load();
}

std::string stop_cause_name(StopCause cause) {
  switch (cause) {
    case StopCause::Termination:
      return "log-off or shut-down";
    case StopCause::HangUp:
      return "the console window closed";
    case StopCause::Interrupt:
    case StopCause::None:
      break;
  }
  return "Ctrl+C";
}

}  // namespace kavrin::platform
