// Starting a program that is not Kavrin's to manage: an application the user asked for, which
// must outlive the tool call and Kavrin itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace kavrin::platform {

struct DetachedStart {
  int pid = -1;
  int error = 0;  // errno of the failed start (ENOENT, EACCES, ...), 0 when started
  // Set when the program ended within the watch: how, and the start of what it wrote.
  std::optional<ExitStatus> early_exit;
  std::string early_output;
};

// Runs `program` (a path; no PATH search) with `argv` (argv[0] included) in a session of its
// own, stdin on /dev/null, no parent-death signal, outside the group registry that Kavrin kills
// on exit. Waits until the program is executing or has failed to start, and then for `watch`,
// until it ends, or until `settled` (asked every kDetachedWatchSlice with the program's pid) says
// there is nothing more to wait for. Its stdout and stderr go to /dev/null, or with a watch to a
// private buffer of kDetachedOutputCap bytes (writes beyond it fail) that lives as long as the
// program.
DetachedStart start_detached(const std::string& program, const std::vector<std::string>& argv,
                             std::chrono::milliseconds watch = {},
                             const std::function<bool(int pid)>& settled = {});

inline constexpr std::chrono::milliseconds kDetachedWatchSlice{100};

inline constexpr size_t kDetachedOutputCap = 64 * 1024;

// Whether process `pid` is the detached program `started` or was started by it: a process of its
// session, or one whose chain of parents reaches it. False for a process that is gone. On
// Windows only the program itself is known.
bool started_by(int64_t pid, int started);

// The errno reasons shown to the model: "file not found", "access denied", else the system's.
std::string start_error_reason(int error);

}  // namespace kavrin::platform
