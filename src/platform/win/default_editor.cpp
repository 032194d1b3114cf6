/*
 * Gives notepad as the default editor program on Windows.
 */
#include "platform/default_editor.h"

namespace kavrin::platform {

std::string default_editor() {
  return "notepad";
}

}  // namespace kavrin::platform
