// Whether standard output has a line open, and the choice of writer by stream: one rule for
// every platform's writers.
#include <atomic>

#include "platform/std_output.h"

namespace kavrin::platform {

namespace {

std::atomic<bool> g_stdout_line_open{false};

}  // namespace

void note_stdout_written(std::string_view text) {
  if (text.empty()) return;
  bool open = !(text.ends_with('\n') || text.ends_with("\r\x1b[K"));
  g_stdout_line_open.store(open);
}

void write_std_stream(StdStream stream, std::string_view text) {
  if (stream == StdStream::Out)
    (void)write_stdout(text);
  else
    write_stderr(text);
}

bool stdout_line_open() {
  return g_stdout_line_open.load();
}

}  // namespace kavrin::platform
