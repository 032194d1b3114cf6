#include "platform/std_output_os.h"

#include <cerrno>
#include <cstdio>

namespace kavrin::platform {

namespace {

std::FILE* std_file_of(StdStream stream) {
  return stream == StdStream::Err ? stderr : stdout;
}

}  // namespace

// Through stdio, whose buffer lets a streamed answer go out in few writes; bytes as they are.
bool os_write_std(StdStream stream, std::string_view text, bool flush, int& err) {
  std::FILE* f = std_file_of(stream);
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    err = errno;
    return false;
  }
  return !flush || os_flush_std(stream, err);
}

bool os_flush_std(StdStream stream, int& err) {
  std::FILE* f = std_file_of(stream);
  errno = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) {
    err = errno;
    return false;
  }
  return true;
}

int os_unnamed_write_error() {
  return EIO;
}

}  // namespace kavrin::platform
