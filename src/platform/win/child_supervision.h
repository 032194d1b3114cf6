// Inside the Windows half of platform: the live job objects. Each child runs in a job of its
// own, made kill-on-close, so its processes end when the last handle closes, whatever way
// Kavrin ends (it stands in for the POSIX build's watchdog).
#pragma once

#include "platform/win/win_util.h"

namespace kavrin::platform::win {

// A live job: kill_all_child_groups reaches it until it is unregistered.
void register_job(HANDLE job);
void unregister_job(HANDLE job);

}  // namespace kavrin::platform::win
