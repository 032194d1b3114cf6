/*
 * Copies the arguments after argv[0] into strings; an argc of zero gives an empty list.
 */
#include "platform/command_args.h"

namespace kavrin::platform {

std::vector<std::string> command_args(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace kavrin::platform
