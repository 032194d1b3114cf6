/*
 * Writes to standard output and remembers its first failure. Once a write or flush fails, the
 * error code is kept process-wide, and every later checked call reports it without writing again.
 * write_raw_stdout drops that report silently. Standard error is written separately and never
 * marks standard output as failed.
 */
#include "platform/std_output.h"

#include <atomic>

#include "platform/fs.h"
#include "platform/std_output_os.h"

namespace kavrin::platform {

namespace {

// The system's error code of the first failure; 0 while standard output works.
std::atomic<int> g_stdout_error{0};

base::Error failed_error() {
  return base::Error("failed to write to standard output: " + os_error_text(g_stdout_error.load()));
}

base::Result<void> write_stdout_flushing(std::string_view text, bool flush) {
  // A known failure is reported again rather than retried.
  if (stdout_failed()) return failed_error();
  note_stdout_written(text);
  int err = 0;
  if (!os_write_std(StdStream::Out, text, flush, err)) {
    note_stdout_failure(err);
    return failed_error();
  }
  return {};
}

}  // namespace

void note_stdout_failure(int err) {
  int expected = 0;
  // Only the first error is kept, because the exchange succeeds only while the value is still 0. A
  // code of 0 is replaced so the failure cannot read as working.
  g_stdout_error.compare_exchange_strong(expected, err != 0 ? err : os_unnamed_write_error());
}

bool stdout_failed() {
  return g_stdout_error.load() != 0;
}

std::optional<std::string> stdout_failure() {
  int err = g_stdout_error.load();
  if (err == 0) return std::nullopt;
  return os_error_text(err);
}

void write_raw_stdout(std::string_view text) {
  if (stdout_failed()) return;
  int err = 0;
  if (!os_write_std(StdStream::Out, text, true, err)) note_stdout_failure(err);
}

base::Result<void> write_stdout(std::string_view text) {
  return write_stdout_flushing(text, true);
}

// This does not flush; flush_stdout pushes out what is buffered.
base::Result<void> write_stdout_part(std::string_view text) {
  return write_stdout_flushing(text, false);
}

base::Result<void> flush_stdout() {
  if (stdout_failed()) return failed_error();
  int err = 0;
  if (!os_flush_std(StdStream::Out, err)) {
    note_stdout_failure(err);
    return failed_error();
  }
  return {};
}

void write_stderr(std::string_view text) {
  (void)write_stderr_checked(text);
}

base::Result<void> write_stderr_checked(std::string_view text) {
  int err = 0;
  if (!os_write_std(StdStream::Err, text, true, err))
    return base::Error("failed to write to the terminal: " +
                       os_error_text(err != 0 ? err : os_unnamed_write_error()));
  return {};
}

}  // namespace kavrin::platform
