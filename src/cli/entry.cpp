/*
 * Copies argv past the program name into strings and passes them to run_startup with a callback
 * running app::main_async.
 */
#include "cli/entry.h"

#include "app/main_async.h"
#include "cli/startup.h"

namespace kavrin::cli {

int process_entry(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 1 ? argc - 1 : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run_startup(args, [](Cli cli) { return app::main_async(std::move(cli)); });
}

}  // namespace kavrin::cli
