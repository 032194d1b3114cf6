// The editor a file is opened in when the user named none (no usable EDITOR).
#pragma once

#include <string>

namespace kavrin::platform {

// "notepad" on Windows; on Linux the system's `editor` when there is one, else "vi".
std::string default_editor();

}  // namespace kavrin::platform
