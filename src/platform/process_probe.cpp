#include "platform/process_probe.h"

#include <signal.h>

#include <cerrno>

namespace kavrin::platform {

bool process_exists(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks: EPERM means it exists, under another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace kavrin::platform
