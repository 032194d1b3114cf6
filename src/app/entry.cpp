#include "app/entry.h"

#include "app/main_async.h"
#include "cli/startup.h"

namespace kavrin::app {

int process_entry(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 1 ? argc - 1 : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return cli::run_startup(args, [](cli::Cli cli) { return main_async(std::move(cli)); });
}

}  // namespace kavrin::app
