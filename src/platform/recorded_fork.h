// Inside platform: a fork whose child's end the reaper records, for a caller that watches a
// child it does not otherwise manage (an application started detached).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/process.h"

namespace kavrin::platform {

struct RecordedFork {
  int pid = -1;
  int error = 0;  // errno of a failed fork
  std::shared_ptr<void> record;
};

// Forks with the reaper's lock held, so the child cannot be reaped before its record exists;
// `in_child` runs in the child and must not return.
RecordedFork fork_recorded(const std::function<void()>& in_child);

// The child's end when it comes within `limit`; nullopt while it still runs.
std::optional<ExitStatus> recorded_exit(const RecordedFork& fork, std::chrono::milliseconds limit);

}  // namespace kavrin::platform
