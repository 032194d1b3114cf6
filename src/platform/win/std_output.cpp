/*
 * Writes to standard output and standard error on Windows and remembers the first failure on
 * standard output; after that, every write and flush of standard output returns that same error
 * without trying again.
 */
#include "platform/std_output.h"

#include <atomic>
#include <cstdio>

#include "platform/fs.h"
#include "platform/win/console_input.h"

namespace kavrin::platform {

namespace {

// The system error code of the first failure; 0 while standard output works.
std::atomic<int> g_out_error{0};

base::Error out_failed_error() {
  return base::Error("failed to write to standard output: " + os_error_text(g_out_error.load()));
}

}  // namespace

void note_stdout_failure(int err) {
  int expected = 0;
  // Only the first failure is kept; a code of 0 is stored as ERROR_WRITE_FAULT so that
  // stdout_failed still turns true.
  g_out_error.compare_exchange_strong(expected, err != 0 ? err : ERROR_WRITE_FAULT);
}

bool stdout_failed() {
  return g_out_error.load() != 0;
}

std::optional<std::string> stdout_failure() {
  int err = g_out_error.load();
  if (err == 0) return std::nullopt;
  return os_error_text(err);
}

base::Result<void> write_stdout(std::string_view text) {
  if (stdout_failed()) return out_failed_error();
  note_stdout_written(text);
  // Whatever another writer left in stdio's buffer goes first.
  KV_TRY_VOID(flush_stdout());
  DWORD err = 0;
  if (!win::write_std_handle(::GetStdHandle(STD_OUTPUT_HANDLE), text, err)) {
    note_stdout_failure(static_cast<int>(err));
    return out_failed_error();
  }
  return {};
}

base::Result<void> flush_stdout() {
  if (stdout_failed()) return out_failed_error();
  // ferror also reports an error left by an earlier stdio write.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    note_stdout_failure(static_cast<int>(::GetLastError()));
    return out_failed_error();
  }
  return {};
}

void write_stderr(std::string_view text) {
  std::fflush(stderr);
  // A failed write to standard error is neither reported nor recorded.
  DWORD err = 0;
  (void)win::write_std_handle(::GetStdHandle(STD_ERROR_HANDLE), text, err);
}

}  // namespace kavrin::platform
