/*
 * Moves bytes over two non-blocking pipe descriptors, with a deadline on each wait.
 * make_message_pipe sets both descriptors non-blocking and close-on-exec and wraps them. write_all
 * and read_some try the system call first and poll only after EAGAIN, and the destructor closes
 * each descriptor that is set.
 */
#include "platform/message_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/message_pipe_fds.h"

namespace kavrin::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`: 1 ready, 0 the deadline passed, -1 an error.
int pipe_poll_until(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is clamped to 0 through 2^30 ms so it fits poll's int timeout; a deadline
    // already past still polls once with 0, so a descriptor that is ready now counts as ready.
    int ms = left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    // An interrupted poll is retried with the time recomputed from the same deadline.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    return 1;
  }
}

}  // namespace

MessagePipe::MessagePipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MessagePipe::~MessagePipe() {
  if (!impl_) return;
  for (int fd : {impl_->write_fd, impl_->read_fd})
    if (fd >= 0) ::close(fd);
}

std::unique_ptr<MessagePipe> make_message_pipe(int write_fd, int read_fd) {
  for (int fd : {write_fd, read_fd}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  auto impl = std::make_unique<MessagePipe::Impl>();
  impl->write_fd = write_fd;
  impl->read_fd = read_fd;
  return std::make_unique<MessagePipe>(std::move(impl));
}

base::Result<void> MessagePipe::write_all(std::string_view data, std::chrono::milliseconds limit) {
  // There is one deadline for the whole call, so several partial writes share the budget of
  // `limit`.
  auto deadline = Clock::now() + limit;
  while (!data.empty()) {
    ssize_t k = ::write(impl_->write_fd, data.data(), data.size());
    if (k > 0) {
      data.remove_prefix(static_cast<size_t>(k));
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno == EPIPE) return base::Error("the other end is closed");
    if (k < 0 && errno != EAGAIN) return base::Error(os_error_text(errno));
    int r = pipe_poll_until(impl_->write_fd, POLLOUT, deadline);
    if (r == 0)
      return base::Error(base::ErrorKind::TimedOut,
                         "timed out after " + std::to_string(limit.count()) + " ms");
    if (r < 0) return base::Error(os_error_text(errno));
  }
  return base::ok();
}

MessagePipe::Read MessagePipe::read_some(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  char buf[65536];
  while (true) {
    ssize_t k = ::read(impl_->read_fd, buf, sizeof buf);
    // One read returns what is waiting, at most 64 KiB; the rest stays for the next call.
    if (k > 0) return {Read::End::Data, std::string(buf, static_cast<size_t>(k))};
    if (k == 0) return {Read::End::Closed, {}};
    if (errno == EINTR) continue;
    // Only EAGAIN leads to a wait; any other error ends the read with the system's text.
    if (errno != EAGAIN) return {Read::End::Failed, os_error_text(errno)};
    int r = pipe_poll_until(impl_->read_fd, POLLIN, deadline);
    if (r == 0) return {Read::End::TimedOut, {}};
    if (r < 0) return {Read::End::Failed, os_error_text(errno)};
  }
}

}  // namespace kavrin::platform
