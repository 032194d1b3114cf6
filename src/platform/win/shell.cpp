#include "platform/shell.h"

namespace kavrin::platform {

// cmd reads its own command line: the process runner puts the line after "/C " as it is.
std::vector<std::string> shell_argv(std::string line) {
  return {"cmd", "/C", std::move(line)};
}

}  // namespace kavrin::platform
