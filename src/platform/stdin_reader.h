// Standard input for a process that is driven by another program: the whole input read to its
// end, or lines read one at a time with a time limit.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace kavrin::platform {

// Everything up to end of input, as bytes. A read error gives an error naming it.
base::Result<std::string> read_stdin_to_end();

// TooLong: a line over the limit (1 MiB) was dropped up to its line feed; reading goes on.
enum class LineStatus { Line, Timeout, End, Error, TooLong };

struct LineRead {
  LineStatus status = LineStatus::End;
  std::string line;  // Line: without its line feed (and a carriage return before it)
};

// One persistent buffered reader of standard input (8 KiB reads). A partial line stays in the
// buffer across time-outs and is completed by the next call, so no line is ever lost or split.
// Once input has ended (or a read failed) every later call answers at once. At end of input a
// final line without its line feed is still handed out. Use one reader per process.
class StdinLineReader {
 public:
  // Waits at most `limit` for a whole line.
  LineRead read_line(std::chrono::milliseconds limit);

 private:
  bool take_line(std::string& out);
  std::string buffer_;
  bool discarding_ = false;  // inside a line that was too long, until its line feed
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace kavrin::platform
