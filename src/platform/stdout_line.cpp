// Whether standard output has a line open: one rule for every platform's writers.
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

bool stdout_line_open() {
  return g_stdout_line_open.load();
}

}  // namespace kavrin::platform
