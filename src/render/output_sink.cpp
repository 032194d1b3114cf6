#include "render/output_sink.h"

#include <cerrno>
#include <cstdio>

#include "platform/fs.h"
#include "platform/std_output.h"

namespace kavrin::render {

namespace {
std::FILE* file_of(platform::StdStream s) {
  return s == platform::StdStream::Err ? stderr : stdout;
}
}  // namespace

base::Result<void> StdStreamSink::write(std::string_view text) {
  if (text.empty()) return {};
  if (stream_ != platform::StdStream::Err) {
    // Standard output's failure is remembered for the whole process.
    if (platform::stdout_failed()) return platform::write_stdout(text);
    platform::note_stdout_written(text);
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
      platform::note_stdout_failure(errno);
      return platform::write_stdout(text);
    }
    return {};
  }
  std::FILE* f = file_of(stream_);
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    int err = errno;
    std::clearerr(f);
    return base::Error("failed to write to the terminal: " + platform::os_error_text(err));
  }
  return {};
}

base::Result<void> StdStreamSink::flush() {
  if (stream_ != platform::StdStream::Err) return platform::flush_stdout();
  std::FILE* f = file_of(stream_);
  errno = 0;
  if (std::fflush(f) != 0) {
    int err = errno;
    std::clearerr(f);
    return base::Error("failed to flush the terminal: " + platform::os_error_text(err));
  }
  return {};
}

StdStreamSink& stdout_sink() {
  static StdStreamSink sink(platform::StdStream::Out);
  return sink;
}

StdStreamSink& stderr_sink() {
  static StdStreamSink sink(platform::StdStream::Err);
  return sink;
}

}  // namespace kavrin::render
