// A polite stop for a child's process group, before the SIGKILL of ChildProcess::kill_group:
// servers that save state on exit get the chance to.
#pragma once

namespace kavrin::platform {

// SIGTERM to the process group `pgid` (a ChildProcess's pid: each child leads its own group).
// Call only while the child is not yet reaped, so the group id cannot have been reused.
void terminate_process_group(int pgid);

}  // namespace kavrin::platform
