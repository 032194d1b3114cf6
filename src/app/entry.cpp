/*
 * Converts argv into the platform's argument form and has the start-up code parse it and call
 * main_async with the parsed Cli.
 */
#include "app/entry.h"

#include "app/main_async.h"
#include "cli/startup.h"
#include "platform/command_args.h"

namespace kavrin::app {

int process_entry(int argc, char** argv) {
  return cli::run_startup(platform::command_args(argc, argv),
                          [](cli::Cli cli) { return main_async(std::move(cli)); });
}

}  // namespace kavrin::app
