#include "platform/stdin_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace kavrin::platform {

namespace {

constexpr size_t kChunk = 8192;
// An answer line is a small JSON object; a driver cannot make us hold more than this.
constexpr size_t kMaxLine = 1 << 20;

}  // namespace

base::Result<std::string> read_stdin_to_end() {
  std::string out;
  char buf[kChunk];
  while (true) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return out;
    if (errno == EINTR) continue;
    return base::Error("failed to read standard input: " + os_error_text(errno));
  }
}

bool StdinLineReader::take_line(std::string& out) {
  size_t nl = buffer_.find('\n');
  if (discarding_) {
    if (nl == std::string::npos) {
      buffer_.clear();
      return false;
    }
    buffer_.erase(0, nl + 1);
    discarding_ = false;
    nl = buffer_.find('\n');
  }
  if (nl == std::string::npos) return false;
  size_t end = nl;
  if (end > 0 && buffer_[end - 1] == '\r') --end;
  out.assign(buffer_, 0, end);
  buffer_.erase(0, nl + 1);
  return true;
}

LineRead StdinLineReader::read_line(std::chrono::milliseconds limit) {
  LineRead r;
  if (take_line(r.line)) {
    r.status = LineStatus::Line;
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_ && !failed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd p{0, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      break;
    }
    if (rc == 0) {
      r.status = LineStatus::Timeout;
      return r;
    }
    char buf[kChunk];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failed_ = true;
      break;
    }
    if (n == 0) {
      ended_ = true;
      break;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    if (take_line(r.line)) {
      r.status = LineStatus::Line;
      return r;
    }
    if (!discarding_ && buffer_.size() > kMaxLine) {
      buffer_.clear();
      discarding_ = true;
      r.status = LineStatus::TooLong;
      return r;
    }
  }
  // Input is over: a last line without its line feed still counts once.
  if (!buffer_.empty() && !discarding_) {
    r.line = std::move(buffer_);
    buffer_.clear();
    if (!r.line.empty() && r.line.back() == '\r') r.line.pop_back();
    r.status = LineStatus::Line;
    return r;
  }
  r.status = failed_ ? LineStatus::Error : LineStatus::End;
  return r;
}

}  // namespace kavrin::platform
