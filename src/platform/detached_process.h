// Starting a program that is not Kavrin's to manage: an application the user asked for, which
// must outlive the tool call and Kavrin itself.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kavrin::platform {

struct DetachedStart {
  int pid = -1;
  int error = 0;  // errno of the failed start (ENOENT, EACCES, ...), 0 when started
};

// Runs `program` (a path; no PATH search) with `argv` (argv[0] included) in a session of its
// own, stdio on /dev/null, no parent-death signal, outside the group registry that Kavrin kills
// on exit. Waits only until the program is executing or has failed to start.
DetachedStart start_detached(const std::string& program, const std::vector<std::string>& argv);

// The errno reasons shown to the model: "file not found", "access denied", else the system's.
std::string start_error_reason(int error);

// Makes sure exited children nobody waits for are collected.
void reap_untracked_children();

}  // namespace kavrin::platform
