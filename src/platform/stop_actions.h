// What a stop runs before every child group is killed: SIGINT, SIGTERM or SIGHUP where no flag
// of the chat takes it (on Windows the console's Ctrl+C, close, log-off and shut-down). Each
// action is the orderly end of something Kavrin started, as a normal end would do it (the
// browser asked to close, so that its profile keeps what the run stored). Actions run on a
// thread of their own, never inside a signal handler, and must end by themselves within a
// few seconds. Meanwhile the run's stop flag keeps anything new from starting. On Linux a
// second Ctrl+C (SIGINT) ends the process at once, while a repeated SIGTERM or SIGHUP changes
// nothing; on Windows the console ends the process when its handler returns.
#pragma once

#include <atomic>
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

// While it lives, a stop raises `flag` before the stop actions run: the run that lent it (a
// one-shot run's interrupt) starts nothing new, no model request and no tool, and cancels the
// call that runs, as a Ctrl+C in the chat does. One run at a time lends one.
class StopFlag {
 public:
  explicit StopFlag(std::shared_ptr<std::atomic<bool>> flag);
  ~StopFlag();
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Runs every registered action, once per process (the stop path calls it).
void run_stop_actions();
// Whether an action is registered (async-signal-safe).
bool stop_actions_registered();
// Makes sure the stop path can run actions: the system part (process_signals) starts the
// thread that acts on a signal. Called by the first registration.
void ensure_stop_watch();
// At the process's normal end: while a stop is under way, waits for it to end the process by
// its signal (its actions are bounded), so that a run that ended meanwhile neither cuts the
// actions short nor changes the exit status. Returns at once when none is.
void await_stop_under_way();

}  // namespace kavrin::platform
