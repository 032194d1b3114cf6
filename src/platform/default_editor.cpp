/*
 * Returns `editor` when find_program finds it, otherwise vi.
 */
#include "platform/default_editor.h"

#include "platform/env.h"

namespace kavrin::platform {

std::string default_editor() {
  return find_program("editor") ? "editor" : "vi";
}

}  // namespace kavrin::platform
