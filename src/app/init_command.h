// The project-memory template: CLAUDE.md in the current directory, never over an existing one.
#pragma once

#include "base/error.h"

namespace kavrin::app {

// Writes CLAUDE.md and prints where it went with the note, or fails with
// "CLAUDE.md 已存在（{path}），不覆盖". Used by `init` and the chat's /init.
base::Result<void> init_project_memory();

}  // namespace kavrin::app
