#include "platform/std_output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/fs.h"

namespace kavrin::platform {

namespace {

// The errno of the first failure; 0 while standard output works. A failure without errno
// (a short write that set none) counts as EIO.
std::atomic<int> g_stdout_error{0};

base::Error failed_error() {
  return base::Error("failed to write to standard output: " + os_error_text(g_stdout_error.load()));
}

}  // namespace

void note_stdout_failure(int err) {
  int expected = 0;
  g_stdout_error.compare_exchange_strong(expected, err != 0 ? err : EIO);
}

bool stdout_failed() {
  return g_stdout_error.load() != 0;
}

std::optional<std::string> stdout_failure() {
  int err = g_stdout_error.load();
  if (err == 0) return std::nullopt;
  return os_error_text(err);
}

base::Result<void> write_stdout(std::string_view text) {
  if (stdout_failed()) return failed_error();
  errno = 0;
  note_stdout_written(text);
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    note_stdout_failure(errno);
    return failed_error();
  }
  return flush_stdout();
}

base::Result<void> flush_stdout() {
  if (stdout_failed()) return failed_error();
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    note_stdout_failure(errno);
    return failed_error();
  }
  return {};
}

void write_stderr(std::string_view text) {
  if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace kavrin::platform
