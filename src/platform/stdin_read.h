// Inside platform: single reads of standard input, the part of the stdin readers that differs
// between systems.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kavrin::platform {

struct StdinChunk {
  // Interrupted: a signal came first; NotReady: a non-blocking input has nothing yet.
  enum class Kind { Bytes, End, Interrupted, NotReady, Failed } kind = Kind::End;
  size_t size = 0;    // Bytes: how many landed in the buffer
  std::string error;  // NotReady, Failed: the system's text
};

// One read of at most `size` bytes into `buf`; a closed pipe counts as the end.
StdinChunk read_stdin_chunk(char* buf, size_t size);

enum class StdinWait { Ready, Timeout, Interrupted, Failed };

// Whether a read would not wait, waiting at most `limit`; the end of input counts as ready.
StdinWait wait_for_stdin(std::chrono::milliseconds limit);

}  // namespace kavrin::platform
