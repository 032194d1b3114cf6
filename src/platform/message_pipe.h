// Kavrin's ends of a pair of pipes to one child (ProcessSpec::message_pipes): bytes written
// here are what the child reads, bytes read here are what it wrote. Nobody else holds either
// end, so what passes between them is theirs alone. Every wait has a limit.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

class MessagePipe {
 public:
  struct Impl;
  explicit MessagePipe(std::unique_ptr<Impl> impl);
  ~MessagePipe();  // closes both ends: the child reads the end of its input
  MessagePipe(const MessagePipe&) = delete;
  MessagePipe& operator=(const MessagePipe&) = delete;

  // Writes all of `data` within `limit`; the system's reason, "the other end is closed" or
  // "timed out after {} ms" when it cannot.
  base::Result<void> write_all(std::string_view data, std::chrono::milliseconds limit);

  struct Read {
    enum class End { Data, TimedOut, Closed, Failed } end = End::TimedOut;
    std::string data;  // the bytes read, or the reason of Failed
  };
  // What the child has written, waiting at most `limit` for the first byte.
  Read read_some(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrin::platform
