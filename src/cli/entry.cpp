#include "cli/entry.h"

#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace kavrin::cli {

int process_entry(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::fputs("kavrin 0.5.5\n", stdout);
    return 0;
  }
  platform::init_process();
  std::fputs("Error: the command line is not available in this build\n", stderr);
  return 1;
}

}  // namespace kavrin::cli
