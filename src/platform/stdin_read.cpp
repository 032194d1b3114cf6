/*
 * Reads standard input (descriptor 0) one chunk at a time and waits on it with poll, turning the
 * system's results into the kinds the portable readers switch on.
 */
#include "platform/stdin_read.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace kavrin::platform {

StdinChunk read_stdin_chunk(char* buf, size_t size) {
  StdinChunk c;
  ssize_t n = ::read(0, buf, size);
  if (n > 0) {
    c.kind = StdinChunk::Kind::Bytes;
    c.size = static_cast<size_t>(n);
    return c;
  }
  if (n == 0) return c;
  int err = errno;
  if (err == EINTR) {
    c.kind = StdinChunk::Kind::Interrupted;
    return c;
  }
  // EAGAIN is the non-blocking case with nothing yet; every other errno is a failure, and both
  // carry the system's text.
  c.kind = err == EAGAIN ? StdinChunk::Kind::NotReady : StdinChunk::Kind::Failed;
  c.error = os_error_text(err);
  return c;
}

StdinWait wait_for_stdin(std::chrono::milliseconds limit) {
  pollfd p{0, POLLIN, 0};
  int rc = ::poll(&p, 1, static_cast<int>(limit.count()));
  if (rc > 0) return StdinWait::Ready;
  if (rc == 0) return StdinWait::Timeout;
  return errno == EINTR ? StdinWait::Interrupted : StdinWait::Failed;
}

}  // namespace kavrin::platform
