// The warnings the log kept while the chat owned the screen, in the chat's own lines.
#pragma once

#include <string>

#include "base/held_warnings.h"

namespace kavrin::repl {

// "[警告] {text}" for each, then one line for those that did not fit naming the log file;
// empty when there are none.
std::string warning_lines(const base::HeldWarnings::Taken& taken, bool styled);

}  // namespace kavrin::repl
