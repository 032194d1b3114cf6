// The save_skill executor's seam to the session store: reading a saved session's message log
// is the store's job (its caps, its line reader, its record rules), and the store lies above
// the tools, so the run set-up hands its reader down as a value kept by the registered tool.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"
#include "llm/message.h"

namespace kavrin::tools {

// Calls `on_message` with each message of the log at `path` in order, a text longer than the
// reader's bound coming empty; the first line that is not a valid message is the error.
using SessionLogReader = std::function<base::Result<void>(
    const std::filesystem::path& path, const std::function<void(llm::Message&&)>& on_message)>;

}  // namespace kavrin::tools
