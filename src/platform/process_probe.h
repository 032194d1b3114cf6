// What can be learned of a process of this machine by its id: whether it still exists (for
// marks that other programs leave with their pid in them, a browser's profile lock), which
// program it runs (to tell what kind of window a process shows) and whether it is working.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavrin::platform {

// True while a process with this id exists (of any user; a zombie counts until it is reaped).
bool process_exists(int pid);

// The file name of the program the process runs, without its folder ("chromium",
// "chrome.exe"); empty when it cannot be learned (gone, or hidden from this user).
std::string process_program(int pid);

// A count that grows while the process reads or writes: its read and write calls and their
// bytes, in no particular unit. CPU time is left out: a program's idle threads may spin. Two
// equal readings seconds apart mean it did no I/O in between (it waited on a FIFO that no one
// opens, say). None when it cannot be learned.
std::optional<uint64_t> process_activity(int pid);

}  // namespace kavrin::platform
