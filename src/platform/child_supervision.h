// Inside platform, the POSIX half: what watches over every child Kavrin starts. The live
// process groups (readable from a signal handler, and mirrored to a watchdog process that
// outlives even a kill -9 of Kavrin), the reaper thread (the only waitpid caller) and the
// spawner thread (which forks every child).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process.h"

namespace kavrin::platform {

// Where the reaper records one child's end.
struct ExitSlot {
  bool done = false;
  ExitStatus status;
};

// The one thread that waits for children: every end is recorded in the slot of its pid.
struct Reaper {
  std::mutex mu;
  std::condition_variable cv;       // statuses recorded
  std::condition_variable spawned;  // a child was started
  std::map<int, std::shared_ptr<ExitSlot>> slots;
  bool started = false;

  // Records where `pid`'s end goes and makes sure the thread runs; `mu` held by the caller,
  // since before the fork, so that the end cannot be reaped before the slot exists.
  void watch(int pid, std::shared_ptr<ExitSlot> slot);
  // The end recorded in `slot`, waiting at most `limit` (nullopt: without limit).
  std::optional<ExitStatus> wait(const ExitSlot& slot,
                                 std::optional<std::chrono::milliseconds> limit);

 private:
  void run();
};

Reaper& reaper();

// Runs `job` on the spawner thread and returns once it has run. Forks happen there only: the
// parent-death signal is bound to the forking thread, so it must be one that lives as long as
// Kavrin.
void on_spawner_thread(const std::function<void()>& job);

// Starts the watchdog process once (from the spawner thread).
void ensure_watchdog();

// A live group: its id is known to the signal handlers and the watchdog until unregistered.
void register_group(int pgid);
void unregister_group(int pgid);

// Writes to a child's closed pipe give EPIPE rather than end Kavrin.
void ignore_sigpipe();

// In a new child, after fork: every descriptor from `first` up is marked close-on-exec, so the
// program gets only those below it, whoever opened the rest (libraries open descriptors that
// are not close-on-exec). They stay usable until exec, for reporting a failed exec.
// Async-signal-safe.
void close_on_exec_from(int first);

}  // namespace kavrin::platform
