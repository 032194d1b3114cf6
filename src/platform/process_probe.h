// Whether a process of this machine still exists, by its id: for marks that other programs
// leave with their pid in them (a browser's profile lock).
#pragma once

namespace kavrin::platform {

// True while a process with this id exists (of any user; a zombie counts until it is reaped).
bool process_exists(int pid);

}  // namespace kavrin::platform
