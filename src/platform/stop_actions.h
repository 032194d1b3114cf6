// What a stop runs before every child group is killed: SIGINT, SIGTERM or SIGHUP where no flag
// of the chat takes it (on Windows the console's Ctrl+C, close, log-off and shut-down). Each
// action is the orderly end of something Kavrin started, as a normal end would do it (the
// browser asked to close, so that its profile keeps what the run stored). Actions run on a
// thread of their own, never inside a signal handler, and must end by themselves within a
// few seconds; a second signal meanwhile ends the process at once.
#pragma once

#include <functional>
#include <memory>

namespace kavrin::platform {

class StopAction {
 public:
  // Registers `action` until this object ends.
  explicit StopAction(std::function<void()> action);
  // Unregisters; waits for a run of the action that has begun.
  ~StopAction();
  StopAction(const StopAction&) = delete;
  StopAction& operator=(const StopAction&) = delete;

 private:
  std::shared_ptr<std::function<void()>> action_;
};

// Runs every registered action, once per process (the stop path calls it).
void run_stop_actions();
// Whether an action is registered (async-signal-safe).
bool stop_actions_registered();
// Makes sure the stop path can run actions: the system part (process_signals) starts the
// thread that acts on a signal. Called by the first registration.
void ensure_stop_watch();

}  // namespace kavrin::platform
