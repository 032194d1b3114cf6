/*
 * Builds the bash argument vector that passes the line as the single -c argument.
 */
#include "platform/shell.h"

namespace kavrin::platform {

std::vector<std::string> shell_argv(std::string line) {
  return {"/bin/bash", "-c", std::move(line)};
}

}  // namespace kavrin::platform
