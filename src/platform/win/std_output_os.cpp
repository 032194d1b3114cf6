#include "platform/std_output_os.h"

#include <cstdio>

#include "platform/win/console_input.h"

namespace kavrin::platform {

namespace {

std::FILE* std_file_of(StdStream stream) {
  return stream == StdStream::Err ? stderr : stdout;
}

HANDLE std_handle_of(StdStream stream) {
  return ::GetStdHandle(stream == StdStream::Err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

}  // namespace

// Straight to the handle: a console gets UTF-16 through WriteConsoleW whatever its code page,
// a pipe or file the bytes as they are (the C runtime's text mode would turn LF into CR LF).
bool os_write_std(StdStream stream, std::string_view text, bool flush, int& err) {
  // Whatever another writer left in stdio's buffer goes first.
  if (!os_flush_std(stream, err)) return false;
  DWORD code = 0;
  if (!win::write_std_handle(std_handle_of(stream), text, code)) {
    err = static_cast<int>(code);
    return false;
  }
  return true;
}

bool os_flush_std(StdStream stream, int& err) {
  std::FILE* f = std_file_of(stream);
  if (std::fflush(f) != 0 || std::ferror(f)) {
    err = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

int os_unnamed_write_error() {
  return ERROR_WRITE_FAULT;
}

}  // namespace kavrin::platform
