#include "cli/startup.h"

#include <cstdio>
#include <exception>

#include "base/terminal_text.h"
#include "cli/read_cli.h"
#include "platform/process.h"
#include "platform/std_output.h"
#include "platform/stop_actions.h"
#include "platform/terminal.h"

namespace kavrin::cli {

namespace {

constexpr std::string_view kStdoutFailedLine = "Error: failed to write to standard output\n";

}  // namespace

void write_stdout(const std::string& text) {
  (void)platform::write_stdout(text);
}
void write_stderr(const std::string& text) {
  platform::write_stderr(text);
}

base::LoggerConfig startup_logger_config(bool verbose) {
  base::LoggerConfig config = base::logger_config_from_env(verbose);
  // Colour only where it shows as colour: a file or pipe would keep the escapes as text.
  config.color = platform::color_enabled(platform::StdStream::Err);
  config.standard_error = [](std::string_view line) { platform::write_stderr(line); };
  return config;
}

int run_startup(const std::vector<std::string>& args, const MainBody& body) {
  CliParse parsed = read_cli_matches(args);
  if (!parsed.cli) {
    // Help, version and usage errors end here: nothing logged, nothing read, no thread.
    if (parsed.exit_status() == 0) {
      if (!platform::write_stdout(parsed.text).ok()) {
        platform::write_stderr(kStdoutFailedLine);
        return 1;
      }
    } else {
      // A usage error quotes the offending argument, which may hold anything.
      write_stderr(base::strip_terminal_controls(parsed.text));
    }
    return parsed.exit_status();
  }
  Cli cli = std::move(*parsed.cli);
  int status = 0;
  try {
    base::install_logger(startup_logger_config(cli.verbose));
    platform::init_process();
    base::Result<int> outcome = body(std::move(cli));
    if (outcome.ok()) {
      status = outcome.value();
    } else if (platform::stdout_failed()) {
      // The run stopped because its output could not be written; that is the one thing to say.
      status = 1;
    } else {
      std::fflush(stdout);
      // Error texts may carry what a server or a file said: no control sequence gets through.
      write_stderr(base::strip_terminal_controls(outcome.error().report()));
      status = 1;
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    write_stderr(
        base::strip_terminal_controls(std::string("fatal error on the main thread: ") + e.what()) +
        "\n");
    status = 101;
  } catch (...) {
    std::fflush(stdout);
    write_stderr("fatal error on the main thread\n");
    status = 101;
  }
  // Output that never arrived is no success: a full disk or a closed pipe ends with status 1,
  // whichever writer met it.
  if (!platform::flush_stdout().ok()) {
    platform::write_stderr(kStdoutFailedLine);
    if (status != 101) status = 1;
  }
  // A run that ended while a stop was under way lets the stop end the process by its signal.
  platform::await_stop_under_way();
  return status;
}

}  // namespace kavrin::cli
