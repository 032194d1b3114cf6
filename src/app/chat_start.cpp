#include "app/chat_start.h"

#include "cli/startup.h"
#include "config/config_dir.h"
#include "platform/env.h"
#include "platform/log_file.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "repl/warning_lines.h"

namespace kavrin::app {

namespace {

// While the chat owns the terminal, log records go to the log file and none to the screen, where
// they would land inside an answer or a prompt: the warnings are also kept for the chat, which
// says them in its own lines between turns. Errors are not kept: each comes back to its caller as
// the failure, which the chat says itself. An explicit KAVRIN_LOG keeps records on standard
// error; so does a log file that cannot be opened. None: nothing is kept.
std::shared_ptr<base::HeldWarnings> route_chat_log(bool verbose) {
  if (!platform::is_terminal(platform::StdStream::In) || platform::env_var("KAVRIN_LOG"))
    return nullptr;
  constexpr uint64_t kLogFileCap = 1024 * 1024;
  auto file = platform::LogFile::open(config::log_file_path(), kLogFileCap);
  if (!file.ok()) return nullptr;
  auto warnings = std::make_shared<base::HeldWarnings>();
  base::LoggerConfig config = cli::startup_logger_config(verbose);
  base::LogRoute route;
  route.file = [file = *file](std::string_view line) { file->write(line); };
  route.screen = [warnings](base::LogLevel level, std::string_view text) {
    if (level == base::LogLevel::Warn) warnings->keep(text);
  };
  route.screen_level = base::LogLevel::Warn;
  config.route = std::move(route);
  base::install_logger(config);
  return warnings;
}

}  // namespace

ChatStart::ChatStart(bool verbose) : warnings_(route_chat_log(verbose)) {}

ChatStart::~ChatStart() {
  std::string lines = warnings_ ? repl::warning_lines(warnings_->take(), false) : "";
  if (!lines.empty()) platform::write_stderr(lines);
}

}  // namespace kavrin::app
