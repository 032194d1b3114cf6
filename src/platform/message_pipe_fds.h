// The descriptors behind a MessagePipe on this system, for the process runner that makes them.
#pragma once

#include <memory>

#include "platform/message_pipe.h"

namespace kavrin::platform {

struct MessagePipe::Impl {
  int write_fd = -1;  // the child reads the other end as its descriptor 3
  int read_fd = -1;   // the child writes the other end as its descriptor 4
};

// Takes both descriptors, made non-blocking and close-on-exec.
std::unique_ptr<MessagePipe> make_message_pipe(int write_fd, int read_fd);

}  // namespace kavrin::platform
