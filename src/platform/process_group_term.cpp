/*
 * Sends SIGTERM to every process in the group by negating its id.
 */
#include "platform/process_group_term.h"

#include <signal.h>

namespace kavrin::platform {

void terminate_process_group(int pgid) {
  if (pgid > 0) ::kill(-pgid, SIGTERM);
}

}  // namespace kavrin::platform
