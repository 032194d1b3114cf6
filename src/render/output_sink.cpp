#include "render/output_sink.h"

#include "platform/std_output.h"

namespace kavrin::render {

// Through the platform writer, like every other writer of the standard streams: standard
// output's failure is remembered for the whole process.
base::Result<void> StdStreamSink::write(std::string_view text) {
  if (text.empty()) return {};
  if (stream_ != platform::StdStream::Err) return platform::write_stdout_part(text);
  return platform::write_stderr_checked(text);
}

base::Result<void> StdStreamSink::flush() {
  if (stream_ != platform::StdStream::Err) return platform::flush_stdout();
  return {};  // standard error is written through at once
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
