// What can be learned of a process of this machine by its id: whether it still exists (for
// marks that other programs leave with their pid in them, a browser's profile lock) and which
// program it runs (to tell what kind of window a process shows).
#pragma once

#include <string>

namespace kavrin::platform {

// True while a process with this id exists (of any user; a zombie counts until it is reaped).
bool process_exists(int pid);

// The file name of the program the process runs, without its folder ("chromium",
// "chrome.exe"); empty when it cannot be learned (gone, or hidden from this user).
std::string process_program(int pid);

}  // namespace kavrin::platform
