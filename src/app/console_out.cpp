#include "app/console_out.h"

#include "platform/std_output.h"

namespace kavrin::app {

void print_out(std::string_view text) {
  // A failure is remembered by the writer; start-up ends the process with status 1.
  (void)platform::write_stdout(text);
}

void print_err(std::string_view text) {
  platform::write_stderr(text);
}

}  // namespace kavrin::app
